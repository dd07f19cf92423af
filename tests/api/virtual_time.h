#pragma once
// Time for the tests of the upload pace: threads sleeping on one fake clock, and what they
// let through measured over windows of that clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "api/token_bucket.h"

namespace pacetest {

namespace api = shiftover::api;
using api::UploadClock;
using namespace std::chrono_literals;

inline constexpr UploadClock::time_point start{};

struct Sent {
    UploadClock::duration at;  // since `start`
    std::uint64_t bytes;
};

// The bytes let through in [from, to).
inline std::uint64_t bytes_between(const std::vector<Sent>& sent, UploadClock::duration from,
                                   UploadClock::duration to) {
    std::uint64_t bytes = 0;
    for (const Sent& s : sent) {
        if (s.at >= from && s.at < to) bytes += s.bytes;
    }
    return bytes;
}

// Every window of `length` starting each 100 ms from `from` on, up to `to`, carries the rate's
// bytes within `tolerance`.
inline void expect_rate_held(const std::vector<Sent>& sent, double mbit, UploadClock::duration from,
                             UploadClock::duration to, UploadClock::duration length, double tolerance) {
    const double expected = api::bytes_per_second_of_mbit(mbit) * std::chrono::duration<double>(length).count();
    for (auto at = from; at + length <= to; at += 100ms) {
        const double carried = static_cast<double>(bytes_between(sent, at, at + length));
        ASSERT_NEAR(carried / expected, 1.0, tolerance)
            << mbit << " Mbit/s over the window starting at "
            << std::chrono::duration_cast<std::chrono::milliseconds>(at).count() << " ms";
    }
}

// Threads sleeping on a fake clock: the clock moves only when every thread sleeps, to the
// earliest wake-up, and wakes that one thread. So the threads contend for the bucket as real
// ones do while the time each sees is the simulated one.
class VirtualTime {
public:
    explicit VirtualTime(int threads) : running_(threads) {}

    UploadClock::time_point now() {
        std::lock_guard guard(lock_);
        return now_;
    }

    void sleep(std::chrono::nanoseconds wait) {
        std::unique_lock guard(lock_);
        Sleeper sleeper;
        sleeper.wake = now_ + std::max(wait, std::chrono::nanoseconds(0));
        sleeper.ticket = next_ticket_++;
        sleepers_.insert({sleeper.wake, sleeper.ticket, &sleeper});
        --running_;
        wake_next_if_all_sleep();
        sleeper.woken.wait(guard, [&] { return sleeper.released; });
    }

    void leave() {
        std::lock_guard guard(lock_);
        --running_;
        wake_next_if_all_sleep();
    }

private:
    void wake_next_if_all_sleep() {
        if (running_ > 0 || sleepers_.empty()) return;
        const auto first = *sleepers_.begin();
        sleepers_.erase(sleepers_.begin());
        now_ = std::max(now_, std::get<0>(first));
        ++running_;
        Sleeper* sleeper = std::get<2>(first);
        sleeper->released = true;
        sleeper->woken.notify_one();
    }

    struct Sleeper {
        UploadClock::time_point wake{};
        std::uint64_t ticket = 0;
        bool released = false;
        std::condition_variable woken;
    };

    std::mutex lock_;
    UploadClock::time_point now_ = start;
    int running_;
    std::uint64_t next_ticket_ = 0;
    std::set<std::tuple<UploadClock::time_point, std::uint64_t, Sleeper*>> sleepers_;
};

}  // namespace pacetest
