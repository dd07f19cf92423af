#pragma once
// A sending run held at its first request until the test has looked at it, then answered
// as each case says: the ways a run returns (it ends, it is paused, the key is refused, the
// server fails). Shared by the Linux and Windows tests of keeping the computer awake.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/sending.h"
#include "platform/path_text.h"

namespace powertest {

// Holds the run's first request until the test lets it through, then answers as told.
class GatedClient : public shiftover::net::HttpClient {
public:
    GatedClient(int status, std::string body) : status_(status), body_(std::move(body)) {}

    shiftover::net::HttpOutcome perform(const shiftover::net::HttpRequest&) const override {
        std::unique_lock held(lock_);
        asked_ = true;
        changed_.notify_all();
        changed_.wait(held, [&] { return open_; });
        return {shiftover::net::HttpReply{status_, body_}, {}};
    }
    bool wait_until_asked(std::chrono::milliseconds limit) const {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, limit, [&] { return asked_; });
    }
    void open() const {
        std::lock_guard held(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    int status_;
    std::string body_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable bool asked_ = false;
    mutable bool open_ = false;
};

struct GatedCase {
    const char* name;
    bool pause;  // "Pause" pressed while the run waits for the server
    int status;
    const char* body;
};

inline constexpr GatedCase gated_cases[] = {
    {"the run ends", false, 200, R"({"files":[{"path":"Acme/a.pdf","state":"have"}]})"},
    {"the run is paused", true, 200, R"({"files":[{"path":"Acme/a.pdf","state":"hash"}]})"},
    {"the key is no longer accepted", false, 401, R"({"detail":"The connection has ended."})"},
    {"the server cannot check the files", false, 501, R"({"detail":"Not here."})"},
};

// A run of one listed file whose requests `client` answers; its copies go to `copies`.
inline shiftover::api::SendRun one_file_run(std::shared_ptr<const GatedClient> client,
                                            const std::filesystem::path& copies) {
    namespace api = shiftover::api;
    auto connection = std::make_shared<api::Connection>();
    connection->address = "http://zarvo.test";
    connection->client = std::move(client);
    auto listing = std::make_shared<shiftover::drive::DriveListing>();
    listing->files.push_back({"Acme/a.pdf", 3, 1700000000000});
    return {connection,
            7,
            copies / shiftover::platform::path_from_utf8("no TaxDome Drive"),
            listing,
            std::make_shared<api::SendProgress>(),
            {[](std::chrono::seconds) {}, copies}};
}

// Runs one case: `during` is called while the run is active and waiting for the server;
// returns once the run has returned (whatever `during` asserted).
inline void run_gated(const GatedCase& c, const std::filesystem::path& copies, const std::function<void()>& during) {
    namespace api = shiftover::api;
    auto client = std::make_shared<GatedClient>(c.status, c.body);
    const api::SendRun run = one_file_run(client, copies);
    const auto& progress = run.progress;
    progress->running.store(true);
    {
        std::thread coordinator([&run] { api::run_sending(run); });
        // Whatever `during` asserts, the run is let through and has ended before returning.
        struct Ended {
            const GatedClient& gate;
            std::thread& thread;
            ~Ended() {
                gate.open();
                thread.join();
            }
        } const ended{*client, coordinator};
        ASSERT_TRUE(client->wait_until_asked(std::chrono::seconds(10))) << "the run asks the server";
        during();
        if (c.pause) api::pause_sending(*progress);
    }
    EXPECT_FALSE(progress->running.load());
}

}  // namespace powertest
