/*
 * Paces senders by a count of bytes that grows with the time passed in and shrinks with each
 * grant. Taking bytes and changing the rate both refill first under one lock, so elapsed time is
 * credited at the rate that was in force. The blocking take loops over the non-blocking one and
 * sleeps between tries without the lock, so other threads can take or change the rate meanwhile.
 */
#include "api/token_bucket.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace shiftover::api {
namespace {

using Seconds = std::chrono::duration<double>;

std::optional<double> usable(std::optional<double> bytes_per_second) {
    if (!bytes_per_second) return std::nullopt;
    if (std::isinf(*bytes_per_second) && *bytes_per_second > 0) return std::nullopt;
    // NaN, zero and negative rates are slow, never unlimited.
    if (!(*bytes_per_second >= TokenBucket::lowest_rate)) return TokenBucket::lowest_rate;
    return bytes_per_second;
}

// At least one whole piece must fit, or a full-piece take could never succeed: at 1000 bytes a
// second 50 ms is 50 bytes, yet the piece is 1024.
double capacity_at(double bytes_per_second) {
    return std::max(bytes_per_second * Seconds(TokenBucket::burst).count(),
                    static_cast<double>(TokenBucket::piece_at(bytes_per_second)));
}

}  // namespace

std::uint64_t TokenBucket::piece_at(double bytes_per_second) {
    const double piece = bytes_per_second * Seconds(burst).count();
    // The negated test also catches NaN, before the cast to an integer, which would be undefined
    // for it.
    if (!(piece >= static_cast<double>(smallest_piece))) return smallest_piece;
    if (piece >= static_cast<double>(largest_piece)) return largest_piece;
    return static_cast<std::uint64_t>(piece);
}

TokenBucket::TokenBucket(std::optional<double> bytes_per_second) : rate_(usable(bytes_per_second)) {
    if (rate_) tokens_ = capacity_at(*rate_);
}

// The caller holds `lock_`. The first call only sets the starting time, since the constructor is
// given none.
void TokenBucket::refill(UploadClock::time_point now) {
    if (!filled_at_) {
        filled_at_ = now;
        return;
    }
    // A steady clock does not go back; should a time passed in do so, nothing is added and
    // the bucket fills again once time passes the last moment seen.
    if (now <= *filled_at_) return;
    if (rate_) {
        const double added = *rate_ * Seconds(now - *filled_at_).count();
        tokens_ = std::min(capacity_at(*rate_), tokens_ + added);
    }
    filled_at_ = now;
}

void TokenBucket::set_rate(std::optional<double> bytes_per_second, UploadClock::time_point now) {
    std::lock_guard guard(lock_);
    refill(now);
    const std::optional<double> rate = usable(bytes_per_second);
    if (!rate) {
        rate_ = std::nullopt;
        return;
    }
    if (!rate_) tokens_ = capacity_at(*rate);  // from unlimited: a full bucket of the new rate
    rate_ = rate;
    tokens_ = std::min(tokens_, capacity_at(*rate_));
}

std::optional<double> TokenBucket::rate() const {
    std::lock_guard guard(lock_);
    return rate_;
}

TokenBucket::Grant TokenBucket::try_take(std::uint64_t wanted, UploadClock::time_point now) {
    if (wanted == 0) return {};
    std::lock_guard guard(lock_);
    refill(now);
    if (!rate_) return {wanted, std::chrono::nanoseconds(0)};
    const std::uint64_t bytes = std::min(wanted, piece_at(*rate_));
    const double needed = static_cast<double>(bytes);
    if (tokens_ >= needed) {
        tokens_ -= needed;
        return {bytes, std::chrono::nanoseconds(0)};
    }
    // Rounded up and at least 1 ns, because `take` reads no bytes with no wait as nothing wanted.
    // At 62,500 bytes a second an empty bucket asked for its piece of 3125 bytes gives 50 ms.
    const double wait_ns = std::ceil((needed - tokens_) / *rate_ * 1e9);
    return {0, std::chrono::nanoseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(wait_ns)))};
}

std::uint64_t TokenBucket::take(std::uint64_t wanted, const ClockReader& now, const PaceSleeper& sleep,
                                const std::atomic<bool>& stop) {
    for (;;) {
        if (stop.load()) return 0;
        const Grant grant = try_take(wanted, now ? now() : UploadClock::now());
        if (grant.bytes > 0 || grant.wait.count() == 0) return grant.bytes;
        const auto wait = std::min<std::chrono::nanoseconds>(grant.wait, longest_sleep);
        if (sleep) {
            sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
    }
}

}  // namespace shiftover::api
