#include "office_stats.h"

#include <gtest/gtest.h>

namespace {

TEST(OfficeStats, QuantilesInterpolateBetweenTheNearestRanks) {
    struct Case {
        std::vector<double> samples;
        double share;
        double expected;
    };
    std::vector<double> one_to_twenty;
    for (int i = 1; i <= 20; ++i) one_to_twenty.push_back(i);
    const Case cases[] = {
        {{}, 0.5, 0},                      // nothing measured
        {{7}, 0.95, 7},                    // one request
        {{1, 2, 3, 4}, 0.5, 2.5},          // an even count: between the middle two
        {{30, 10, 20}, 0.5, 20},           // in the order they came, not sorted
        {one_to_twenty, 0.95, 19.05},      // the 95th percentile of twenty
        {{300, 20, 21, 22, 20}, 0.5, 21},  // one slow request leaves the median alone
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(bench::quantile(c.samples, c.share), c.expected) << c.share;
}

TEST(OfficeStats, TheAddedDelayIsMeasuredFromTheIdleLinksMedian) {
    // Idle round trips of about 21 ms; beside the move most requests wait 10 ms more and a
    // few 100 ms more.
    const std::vector<double> idle = {20, 21, 22, 21, 35};
    std::vector<double> busy(18, 31.0);
    busy.push_back(121);
    busy.push_back(121);
    const auto delay = bench::added_delay(idle, busy);
    EXPECT_EQ(delay.idle.count, 5u);
    EXPECT_DOUBLE_EQ(delay.idle.median, 21);
    EXPECT_EQ(delay.busy.count, 20u);
    EXPECT_DOUBLE_EQ(delay.added.median, 10);
    EXPECT_DOUBLE_EQ(delay.added.p95, delay.busy.p95 - 21);
    EXPECT_GT(delay.added.p95, 10);

    // A request quicker than the idle median is not a delay the move took away.
    const auto quicker = bench::added_delay({21}, {20, 20, 20});
    EXPECT_DOUBLE_EQ(quicker.added.median, -1);
}

}  // namespace
