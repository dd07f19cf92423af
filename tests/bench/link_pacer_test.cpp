#include <gtest/gtest.h>

#include "delay_relay.h"

namespace {

using namespace std::chrono_literals;
using bench::LinkPacer;
using bench::RelayClock;

double ms(RelayClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Link {
    const char* name;
    double mbit;
    double buffer_ms;
};
const Link links[] = {{"20 Mbit/s, 300 ms", 20, 300}, {"100 Mbit/s, 100 ms", 100, 100}, {"100 Mbit/s, 25 ms", 100, 25}};

constexpr std::size_t piece = 16 * 1024;  // what the relay reads at once on a limited link

TEST(LinkPacer, AFullBufferHoldsARequestForTheBuffersTime) {
    for (const auto& link : links) {
        const double rate = link.mbit * 1e6 / 8;
        LinkPacer pacer(rate, static_cast<std::size_t>(rate * link.buffer_ms / 1000));
        const auto t0 = RelayClock::time_point{} + 1h;
        // On the idle link a request waits for nothing but its own bytes.
        const auto alone = pacer.admit(400, t0);
        ASSERT_TRUE(alone.admitted) << link.name;
        EXPECT_LT(ms(alone.at - t0), 1.0) << link.name;

        // A bulk sender fills the buffer: the link refuses it once it is full.
        auto now = alone.at;
        while (pacer.admit(piece, now).admitted) {
        }
        // A request arriving now leaves a buffer's worth of time later, within one piece.
        auto request = pacer.admit(400, now);
        if (!request.admitted) request = pacer.admit(400, request.at);
        ASSERT_TRUE(request.admitted) << link.name;
        const double waited = ms(request.at - now);
        EXPECT_LE(waited, link.buffer_ms + 1) << link.name;
        EXPECT_GE(waited, link.buffer_ms - ms(std::chrono::duration_cast<RelayClock::duration>(
                                               std::chrono::duration<double>(piece / rate))))
            << link.name;
    }
}

TEST(LinkPacer, ABusyLinkCarriesItsRateAndNoMore) {
    for (const auto& link : links) {
        const double rate = link.mbit * 1e6 / 8;
        LinkPacer pacer(rate, static_cast<std::size_t>(rate * link.buffer_ms / 1000));
        const auto t0 = RelayClock::time_point{} + 1h;
        auto now = t0;
        double left_by_two_seconds = 0;
        // A sender that offers a piece whenever the link takes one, for two seconds.
        while (now < t0 + 2s) {
            const auto admission = pacer.admit(piece, now);
            if (!admission.admitted) {
                now = admission.at;
                continue;
            }
            if (admission.at <= t0 + 2s) left_by_two_seconds += piece;
        }
        EXPECT_NEAR(left_by_two_seconds, 2 * rate, piece) << link.name;
        EXPECT_NEAR(pacer.busy_seconds(), 2.0 + link.buffer_ms / 1000, 0.01) << link.name;
    }
}

TEST(LinkPacer, APieceLargerThanTheBufferWaitsForItToEmpty) {
    LinkPacer pacer(1e6, 10'000);
    const auto t0 = RelayClock::time_point{} + 1h;
    ASSERT_TRUE(pacer.admit(8'000, t0).admitted);
    const auto large = pacer.admit(50'000, t0);
    ASSERT_FALSE(large.admitted);
    EXPECT_NEAR(ms(large.at - t0), 8.0, 0.01);  // when the 8,000 bytes have left
    const auto later = pacer.admit(50'000, large.at);
    ASSERT_TRUE(later.admitted);
    EXPECT_NEAR(ms(later.at - t0), 58.0, 0.01);

    LinkPacer unlimited(0, 0);
    const auto at_once = unlimited.admit(1'000'000, t0);
    EXPECT_TRUE(at_once.admitted);
    EXPECT_EQ(at_once.at, t0);
}

}  // namespace
