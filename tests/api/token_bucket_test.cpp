// The run's shared upload limit, on a fake clock: eight takers together keep to the rate over
// any ten seconds, a changed rate holds at once, and an unlimited bucket never makes anyone wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "api/token_bucket.h"
#include "virtual_time.h"

namespace api = shiftover::api;
using namespace std::chrono_literals;
using api::UploadClock;

namespace {

using pacetest::bytes_between;
using pacetest::expect_rate_held;
using pacetest::Sent;
using pacetest::start;
using pacetest::VirtualTime;

// Eight takers that always have more to send, interleaved on one fake clock: each asks again
// at once after a grant, or after the wait it was told.
std::vector<Sent> eight_interleaved_takers(api::TokenBucket& bucket, UploadClock::duration length,
                                           std::uint64_t wanted) {
    std::vector<UploadClock::duration> next(8, 0ns);
    std::vector<Sent> sent;
    for (;;) {
        const auto taker = static_cast<std::size_t>(std::min_element(next.begin(), next.end()) - next.begin());
        const auto now = next[taker];
        if (now >= length) break;
        const auto grant = bucket.try_take(wanted, start + now);
        if (grant.bytes > 0) {
            EXPECT_LE(grant.bytes, wanted);
            EXPECT_EQ(grant.wait, 0ns);
            sent.push_back({now, grant.bytes});
        } else {
            EXPECT_GT(grant.wait, 0ns);
            next[taker] = now + grant.wait;
        }
    }
    return sent;
}

TEST(TokenBucket, EightInterleavedTakersKeepToTheRateOverAnyTenSeconds) {
    const struct {
        const char* why;
        double mbit;
        std::uint64_t wanted;  // per ask
    } cases[] = {
        {"the lowest limit, asking for 64 KB pieces", 0.5, 64 * 1024},
        {"the lowest limit, asking for small pieces", 0.5, 1000},
        {"an office line", 20.0, 64 * 1024},
        {"an odd rate and odd pieces", 7.3, 10'007},
        {"the highest limit", 1000.0, 64 * 1024},
        {"the highest limit, asking for 1 MB", 1000.0, 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        api::TokenBucket bucket(api::bytes_per_second_of_mbit(c.mbit));
        const auto sent = eight_interleaved_takers(bucket, 30s, c.wanted);
        expect_rate_held(sent, c.mbit, 0s, 30s, 10s, 0.05);
    }
}

struct RateChange {
    UploadClock::duration at;
    double mbit;
};

// Eight worker threads taking 64 KB pieces through the blocking `take` until `length`, while a
// ninth thread changes the rate at the given moments.
std::vector<Sent> eight_threads(api::TokenBucket& bucket, UploadClock::duration length,
                                const std::vector<RateChange>& changes) {
    constexpr int workers = 8;
    VirtualTime time(workers + 1);
    const api::ClockReader now = [&] { return time.now(); };
    const api::PaceSleeper sleep = [&](std::chrono::nanoseconds wait) { time.sleep(wait); };
    const std::atomic<bool> stop{false};
    std::mutex sent_lock;
    std::vector<Sent> sent;
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back([&] {
            for (;;) {
                const std::uint64_t bytes = bucket.take(64 * 1024, now, sleep, stop);
                const auto at = now() - start;
                if (at >= length) break;
                {
                    std::lock_guard guard(sent_lock);
                    sent.push_back({at, bytes});
                }
            }
            time.leave();
        });
    }
    threads.emplace_back([&] {
        for (const RateChange& change : changes) {
            sleep(change.at - (now() - start));
            bucket.set_rate(api::bytes_per_second_of_mbit(change.mbit), now());
        }
        time.leave();
    });
    for (auto& thread : threads) thread.join();
    return sent;
}

TEST(TokenBucket, EightThreadsTogetherKeepToTheRateOverAnyTenSeconds) {
    for (const double mbit : {0.5, 20.0, 1000.0}) {
        SCOPED_TRACE(mbit);
        api::TokenBucket bucket(api::bytes_per_second_of_mbit(mbit));
        const auto sent = eight_threads(bucket, 20s, {});
        expect_rate_held(sent, mbit, 0s, 20s, 10s, 0.05);
    }
}

TEST(TokenBucket, ARateChangedMidwayHoldsAtOnceForThreadsAlreadyWaiting) {
    // Down by a factor of ten, then up by fifty: threads that were told to wait a long time at
    // the low rate look again within `longest_sleep`.
    api::TokenBucket bucket(api::bytes_per_second_of_mbit(20.0));
    const auto sent = eight_threads(bucket, 36s, {{12s, 2.0}, {24s, 100.0}});
    expect_rate_held(sent, 20.0, 0s, 12s, 10s, 0.05);
    expect_rate_held(sent, 2.0, 12s, 24s, 10s, 0.05);
    expect_rate_held(sent, 100.0, 24s, 36s, 10s, 0.05);
    // Within a second of each change: two seconds from 0.2 s after it already at the new rate.
    expect_rate_held(sent, 2.0, 12s + 200ms, 14s + 300ms, 2s, 0.08);
    expect_rate_held(sent, 100.0, 24s + 200ms, 26s + 300ms, 2s, 0.08);
}

TEST(TokenBucket, ALowerRateLeavesNoBurstOfTheOldOne) {
    api::TokenBucket bucket(api::bytes_per_second_of_mbit(1000.0));
    bucket.set_rate(api::bytes_per_second_of_mbit(0.5), start + 10s);  // after ten idle seconds
    std::uint64_t at_once = 0;
    for (;;) {
        const auto grant = bucket.try_take(64 * 1024, start + 10s);
        if (grant.bytes == 0) break;
        at_once += grant.bytes;
    }
    // What 0.5 Mbit/s holds: 50 ms of it.
    EXPECT_LE(at_once, 3125U);
}

TEST(TokenBucket, UnlimitedNeverWaits) {
    api::TokenBucket bucket;
    EXPECT_FALSE(bucket.rate().has_value());
    for (int i = 0; i < 1000; ++i) {
        const auto grant = bucket.try_take(1024 * 1024, start + std::chrono::microseconds(i));
        ASSERT_EQ(grant.bytes, 1024U * 1024U);
        ASSERT_EQ(grant.wait, 0ns);
    }
    // Limited, then unlimited again: at once, whatever was taken before.
    bucket.set_rate(api::bytes_per_second_of_mbit(0.5), start + 1s);
    while (bucket.try_take(64 * 1024, start + 1s).bytes > 0) {
    }
    bucket.set_rate(std::nullopt, start + 1s);
    const auto grant = bucket.try_take(64 * 1024 * 1024, start + 1s);
    EXPECT_EQ(grant.bytes, 64U * 1024U * 1024U);
    EXPECT_EQ(grant.wait, 0ns);

    // The blocking take neither sleeps nor reads the clock more than once.
    int sleeps = 0;
    const std::atomic<bool> stop{false};
    const auto bytes = bucket.take(
        5'000'000, [] { return start + 2s; }, [&](std::chrono::nanoseconds) { ++sleeps; }, stop);
    EXPECT_EQ(bytes, 5'000'000U);
    EXPECT_EQ(sleeps, 0);
}

TEST(TokenBucket, RatesThatAreNoRateAreSlowNeverUnlimited) {
    const struct {
        const char* why;
        double rate;
    } cases[] = {
        {"zero", 0.0},
        {"negative", -5.0},
        {"not a number", std::numeric_limits<double>::quiet_NaN()},
        {"negative infinity", -std::numeric_limits<double>::infinity()},
        {"below the lowest", 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        api::TokenBucket bucket(c.rate);
        ASSERT_TRUE(bucket.rate().has_value());
        EXPECT_EQ(*bucket.rate(), api::TokenBucket::lowest_rate);
        bucket.set_rate(c.rate, start);
        ASSERT_TRUE(bucket.rate().has_value());
        EXPECT_EQ(*bucket.rate(), api::TokenBucket::lowest_rate);
    }
    api::TokenBucket bucket(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(bucket.rate().has_value());
}

TEST(TokenBucket, WaitsAreHowLongTheMissingBytesTake) {
    // 8 Mbit/s is 1,000,000 bytes a second: the bucket holds 50,000 bytes, pieces of 50,000.
    api::TokenBucket bucket(1'000'000.0);
    EXPECT_EQ(bucket.try_take(64 * 1024, start).bytes, 50'000U);
    const auto grant = bucket.try_take(64 * 1024, start);
    EXPECT_EQ(grant.bytes, 0U);
    EXPECT_EQ(grant.wait, 50ms);
    EXPECT_EQ(bucket.try_take(50'000, start + 30ms).bytes, 0U);
    EXPECT_EQ(bucket.try_take(20'000, start + 30ms).bytes, 20'000U);
    EXPECT_EQ(bucket.try_take(0, start + 30ms).bytes, 0U);
    EXPECT_EQ(bucket.try_take(0, start + 30ms).wait, 0ns);
}

TEST(TokenBucket, TimeGoingBackAddsNothing) {
    api::TokenBucket bucket(1'000'000.0);
    EXPECT_EQ(bucket.try_take(50'000, start + 1h).bytes, 50'000U);
    // An earlier time: the bucket stays empty rather than filling or failing.
    EXPECT_EQ(bucket.try_take(1'000, start).bytes, 0U);
    EXPECT_EQ(bucket.try_take(1'000, start + 1h - 1s).bytes, 0U);
    // It fills again once time passes the last moment seen.
    EXPECT_EQ(bucket.try_take(1'000, start + 1h + 1ms).bytes, 1'000U);
}

TEST(TokenBucket, AWorkerToldToWaitLongSeesARaisedRateWithinTheLongestSleep) {
    // At the lowest rate a piece takes about a second; the rate is raised meanwhile.
    api::TokenBucket bucket(api::TokenBucket::lowest_rate);
    while (bucket.try_take(1024, start).bytes > 0) {
    }
    auto now = start;
    std::vector<std::chrono::nanoseconds> sleeps;
    const std::atomic<bool> stop{false};
    const auto bytes = bucket.take(
        1024, [&] { return now; },
        [&](std::chrono::nanoseconds wait) {
            sleeps.push_back(wait);
            if (sleeps.size() == 1) bucket.set_rate(api::bytes_per_second_of_mbit(100.0), now + 1ms);
            now += wait;
        },
        stop);
    EXPECT_EQ(bytes, 1024U);
    ASSERT_EQ(sleeps.size(), 1U);
    EXPECT_LE(now - start, api::TokenBucket::longest_sleep);
}

TEST(TokenBucket, AStoppedRunStopsWaiting) {
    api::TokenBucket bucket(api::bytes_per_second_of_mbit(0.5));
    std::atomic<bool> stop{false};
    auto now = start;
    std::vector<std::chrono::nanoseconds> sleeps;
    const api::ClockReader clock = [&] { return now; };
    const api::PaceSleeper sleep = [&](std::chrono::nanoseconds wait) {
        sleeps.push_back(wait);
        now += wait;
        if (sleeps.size() == 3) stop = true;
    };
    EXPECT_GT(bucket.take(64 * 1024, clock, sleep, stop), 0U);
    while (bucket.take(64 * 1024, clock, sleep, stop) > 0) {
    }
    EXPECT_EQ(sleeps.size(), 3U);
    for (const auto wait : sleeps) EXPECT_LE(wait, api::TokenBucket::longest_sleep);
}

}  // namespace
