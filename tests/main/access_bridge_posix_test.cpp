// The bridge to AT-SPI where no accessibility bus can be had: nothing is started, and a
// session bus that never answers is asked off the window's thread.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "bus.h"
#include "platform/accessibility.h"
#include "platform/path_text.h"
#include "support/environment.h"
#include "support/sandbox.h"

using namespace shiftover;
using platform::access::Request;
using platform::access::Tree;
using shiftover::testing::ScopedEnv;

namespace {

Tree one_window() {
    Tree tree;
    platform::access::Node window;
    window.id = 1;
    window.role = platform::access::Role::window;
    window.name = "Tallowick Shiftover";
    tree.nodes.push_back(window);
    return tree;
}

// Polls `done` until it holds, for at most 20 seconds.
template <class F>
bool until(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the window does with a bridge that has nobody to tell: every call returns, and no
// request ever arrives.
void use_as_the_window_does(platform::access::Bridge& bridge) {
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_TRUE(bridge.take_requests().empty());
        bridge.publish(one_window());
        bridge.announce("150 brought over (6.8 MB)");
    }
    EXPECT_FALSE(bridge.listening());
}

}  // namespace

TEST(AccessBridge, WithoutAnyBusNothingIsStartedAndNothingIsAsked) {
    shiftover::testing::Sandbox sandbox;
    const ScopedEnv no_address("AT_SPI_BUS_ADDRESS", std::nullopt);
    const ScopedEnv no_session("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedEnv empty_runtime("XDG_RUNTIME_DIR", platform::path_display(sandbox.root()));
    std::atomic<int> wakes{0};
    const auto bridge = platform::access::start_bridge(nullptr, [&] { ++wakes; });
    ASSERT_TRUE(bridge);
    use_as_the_window_does(*bridge);
    EXPECT_EQ(wakes.load(), 0);
}

TEST(AccessBridge, ASessionBusThatNeverAnswersIsAskedOffTheWindowsThread) {
    bustest::SilentBus silent;
    ASSERT_TRUE(silent.up());
    const ScopedEnv no_address("AT_SPI_BUS_ADDRESS", std::nullopt);
    const ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", silent.address());
    std::atomic<int> wakes{0};
    const auto bridge = platform::access::start_bridge(nullptr, [&] { ++wakes; });
    ASSERT_TRUE(bridge);
    // The bridge asks the bus where the accessibility bus is; the bus lets it in and says
    // nothing. Asked on the window's thread, the question would be over (given up) by now.
    ASSERT_TRUE(until([&] { return silent.open_connections() > 0; })) << "the bus was not being asked after the start";
    use_as_the_window_does(*bridge);
    // The question is given up after a while, and nothing more is asked.
    ASSERT_TRUE(until([&] { return silent.open_connections() == 0; })) << "the question to the bus never ended";
    EXPECT_EQ(silent.connections(), 1);
    EXPECT_FALSE(bridge->listening());
    EXPECT_EQ(wakes.load(), 0);
}
