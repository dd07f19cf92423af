// The gate of the files in flight: it lets in as many as allowed, follows a number that
// changes, and lets waiting workers go once the run stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "api/flight_gate.h"

namespace api = shiftover::api;
using namespace std::chrono_literals;

namespace {

TEST(FlightGate, LetsInAsManyAsAllowedAndReleasesWaitersWhenStopped) {
    std::atomic<int> allowed{2};
    api::FlightGate gate([&] { return allowed.load(); });
    std::atomic<bool> stop{false};
    ASSERT_TRUE(gate.enter(stop));
    ASSERT_TRUE(gate.enter(stop));

    // A third waits; one leaving lets it in.
    auto third = std::async(std::launch::async, [&] { return gate.enter(stop); });
    gate.leave();
    ASSERT_EQ(third.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(third.get());
    EXPECT_EQ(gate.inside(), 2);

    // A raised number lets a waiter in without anyone leaving.
    auto fourth = std::async(std::launch::async, [&] { return gate.enter(stop); });
    allowed = 3;
    gate.wake();
    ASSERT_EQ(fourth.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(fourth.get());
    EXPECT_EQ(gate.inside(), 3);

    // A lowered number: nobody new until enough have left; a stop lets the waiters go
    // without going in.
    allowed = 1;
    std::vector<std::future<bool>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(std::async(std::launch::async, [&] { return gate.enter(stop); }));
    gate.leave();
    EXPECT_EQ(gate.inside(), 2);
    stop = true;
    for (auto& waiter : waiting) {
        ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
        EXPECT_FALSE(waiter.get());
    }
    EXPECT_EQ(gate.inside(), 2);

    // A number below one still lets one file through.
    api::FlightGate none([] { return 0; });
    std::atomic<bool> go{false};
    EXPECT_TRUE(none.enter(go));
}

}  // namespace
