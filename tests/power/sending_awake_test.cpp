// A sending run keeps the computer awake while it is active, and only then: logind's
// inhibitor is taken when the run starts and let go when it returns, however it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gated_run.h"
#include "net/config.h"
#include "power_services.h"

namespace {

using namespace std::chrono_literals;

TEST(SendingKeepsAwake, HeldWhileTheRunIsActiveAndLetGoWhenItReturns) {
    const auto copies = std::filesystem::temp_directory_path() /
                        shiftover::platform::path_from_utf8("shiftover-power-" + std::to_string(::getpid()));
    for (const auto& c : powertest::gated_cases) {
        SCOPED_TRACE(c.name);
        powertest::PrivateBus bus;
        if (!bus.up()) GTEST_SKIP() << "dbus-daemon could not start a private bus here";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("XDG_RUNTIME_DIR");
        powertest::FakeLogind logind(bus.address());

        powertest::run_gated(c, copies, [&] {
            const auto inhibits = logind.inhibits();
            ASSERT_EQ(inhibits.size(), 1u);
            EXPECT_EQ(inhibits[0].what, "sleep");
            EXPECT_EQ(inhibits[0].who, shiftover::app_name);
            EXPECT_EQ(inhibits[0].why, "Moving documents to ZARVO");
            EXPECT_EQ(inhibits[0].mode, "block");
            EXPECT_FALSE(logind.released(0, 0ms)) << "held while the run is active";
        });
        EXPECT_TRUE(logind.released(0, 3s)) << "let go once the run has returned";
        EXPECT_EQ(logind.inhibits().size(), 1u);
    }
    std::error_code ignored;
    std::filesystem::remove_all(copies, ignored);
}

}  // namespace
