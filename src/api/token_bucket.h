#pragma once
// One limit for a whole sending run: every file in flight takes the bytes of its request body
// from one shared bucket, so that all workers together keep to the rate. Thread-safe; the
// rate may change at any moment and holds from the next take on. Time is passed in.
//
// The bucket fills at the rate up to `burst` of it (50 ms) and hands out a piece only when it
// holds the whole piece, at most 50 ms of the rate (and at most 64 KB): over any stretch of
// time the bytes let through exceed the rate by at most what the bucket holds, 0.5 % over ten
// seconds. A large piece at a low rate (64 KB is a second at 0.5 Mbit/s) would let through
// far more at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace shiftover::api {

using UploadClock = std::chrono::steady_clock;
// Reads the steady clock; empty: the real one. Tests pass a fake.
using ClockReader = std::function<UploadClock::time_point()>;
// Sleeps the calling thread; empty: really sleeps. Tests pass one that moves a fake clock.
using PaceSleeper = std::function<void(std::chrono::nanoseconds)>;

// Bytes a second of a rate in Mbit/s (10^6 bits a second).
constexpr double bytes_per_second_of_mbit(double mbit) { return mbit * 1'000'000.0 / 8.0; }

class TokenBucket {
public:
    // How much of the rate the bucket holds, and the most it hands out at once.
    static constexpr std::chrono::milliseconds burst{50};
    static constexpr std::uint64_t largest_piece = std::uint64_t{64} * 1024;
    static constexpr std::uint64_t smallest_piece = 1024;
    // Rates below this many bytes a second are taken as this one.
    static constexpr double lowest_rate = 1000.0;
    // A blocked `take` looks at the bucket again at least this often, so that a rate raised
    // meanwhile holds within this time for the workers already waiting.
    static constexpr std::chrono::milliseconds longest_sleep{100};

    // `bytes_per_second`: none is unlimited. The bucket starts full.
    explicit TokenBucket(std::optional<double> bytes_per_second = std::nullopt);
    TokenBucket(const TokenBucket&) = delete;
    TokenBucket& operator=(const TokenBucket&) = delete;

    // Holds from the next take on. What the bucket holds carries over, up to what it holds at
    // the new rate: a lower rate brings no burst of the old one.
    void set_rate(std::optional<double> bytes_per_second, UploadClock::time_point now);
    std::optional<double> rate() const;

    // `bytes` taken now (1 up to `wanted`), or none taken (0) and how long to wait before
    // asking again. Unlimited: all of `wanted` at once. `wanted` 0: nothing, no wait.
    struct Grant {
        std::uint64_t bytes = 0;
        std::chrono::nanoseconds wait{0};
    };
    Grant try_take(std::uint64_t wanted, UploadClock::time_point now);

    // Waits through `sleep` until some bytes may be sent, and takes them: how many (1 up to
    // `wanted`), or 0 once `stop` is set (looked at before each sleep) or `wanted` is 0.
    std::uint64_t take(std::uint64_t wanted, const ClockReader& now, const PaceSleeper& sleep,
                       const std::atomic<bool>& stop);

    // The most handed out at once at `bytes_per_second`.
    static std::uint64_t piece_at(double bytes_per_second);

private:
    void refill(UploadClock::time_point now);

    mutable std::mutex lock_;
    std::optional<double> rate_;
    double tokens_ = 0.0;  // bytes
    std::optional<UploadClock::time_point> filled_at_;
};

}  // namespace shiftover::api
