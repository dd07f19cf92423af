// A bus that lets the program in and then never answers (a hung bus) is given up like a
// call to it that is not answered: the power request, and the sending run that takes it,
// go on without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gated_run.h"
#include "platform/power_request.h"
#include "power_services.h"

namespace {

using namespace std::chrono_literals;

// What `ask` returns, or nothing when it has not returned within `limit` (it is then left
// running: a test that failed must still end).
template <class Ask>
auto returned_within(Ask ask, std::chrono::seconds limit) -> std::optional<decltype(ask())> {
    using Result = decltype(ask());
    auto answer = std::make_shared<std::promise<Result>>();
    auto future = answer->get_future();
    std::thread([ask, answer] { answer->set_value(ask()); }).detach();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// Whether the silent bus has let a connection in, waiting at most a generous while.
bool was_connected(const bustest::SilentBus& bus) {
    for (int i = 0; i < 600 && bus.connections() == 0; ++i) std::this_thread::sleep_for(100ms);
    return bus.connections() > 0;
}

constexpr auto limit = 60s;

TEST(SilentBus, PowerRequestGivesUpOnABusThatNeverAnswers) {
    enum class Bus { none, silent, portal };
    struct Case {
        const char* name;
        Bus system, session;
        const char* way;
    } const cases[] = {
        {"a silent system bus, no session bus", Bus::silent, Bus::none, ""},
        {"no system bus, a silent session bus", Bus::none, Bus::silent, ""},
        {"both buses silent", Bus::silent, Bus::silent, ""},
        {"a silent system bus, then the portal on the session bus", Bus::silent, Bus::portal, "portal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bustest::SilentBus silent;
        ASSERT_TRUE(silent.up()) << "no socket for the silent bus";
        powertest::PrivateBus bus;
        if (!bus.up()) GTEST_SKIP() << "dbus-daemon could not start a private bus here";
        std::optional<powertest::FakeInhibitPortal> portal;
        if (c.session == Bus::portal) portal.emplace(bus.address());
        const auto address = [&](Bus which) { return which == Bus::silent ? silent.address() : bus.address(); };
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS",
                 c.system == Bus::none ? "unix:path=/nonexistent/system_bus_socket" : address(c.system).c_str(), 1);
        if (c.session == Bus::none)
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address(c.session).c_str(), 1);

        const auto way = returned_within(
            [] {
                const shiftover::platform::PowerRequest request("Tallowick Shiftover", "Moving documents to ZARVO");
                return std::string(request.way());
            },
            limit);
        ASSERT_TRUE(way) << "the request still waits for the silent bus";
        EXPECT_EQ(*way, c.way);
        EXPECT_TRUE(was_connected(silent)) << "the silent bus was asked";
        if (portal) {
            EXPECT_EQ(portal->inhibits().size(), 1u);
        }
    }
}

// The run's thread does not stay in the request for ever: the run reaches its end, and a
// pause pressed while it waits for the buses ends it.
TEST(SilentBus, SendingRunEndsOrPausesWithBothBusesSilent) {
    namespace api = shiftover::api;
    const auto copies = std::filesystem::temp_directory_path() /
                        shiftover::platform::path_from_utf8("shiftover-silent-" + std::to_string(::getpid()));
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "paused at once" : "left to end");
        bustest::SilentBus silent;
        ASSERT_TRUE(silent.up()) << "no socket for the silent bus";
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", silent.address().c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", silent.address().c_str(), 1);

        auto client = std::make_shared<powertest::GatedClient>(200,
                                                               R"({"files":[{"path":"Acme/a.pdf","state":"have"}]})");
        client->open();  // the server answers at once
        const api::SendRun run = powertest::one_file_run(client, copies);
        const auto& progress = run.progress;
        api::start_sending_run(run.connection, run.shiftover_id, run.drive_folder, run.listing, progress, run.env);
        if (pause) api::pause_sending(*progress);
        ASSERT_TRUE(was_connected(silent)) << "the run asks the silent bus";
        bool ended = false;
        for (int i = 0; i < 600 && !ended; ++i) {
            ended = !progress->running.load();
            if (!ended) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(ended) << "the run still waits for the silent bus";
        if (!pause) {
            EXPECT_TRUE(client->wait_until_asked(0ms)) << "the run went on to the server";
            EXPECT_EQ(progress->have.load(), 1u);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(copies, ignored);
}

}  // namespace
