#include "api/delay_controller.h"

#include <algorithm>
#include <cmath>

namespace shiftover::api {
namespace {

using Seconds = std::chrono::duration<double>;

}  // namespace

DelayController::DelayController(DelaySettings settings)
    : settings_(settings),
      rate_(std::max(settings.floor, std::min(settings.start, settings.ceiling))),
      in_flight_(settings.fewest_in_flight),
      quick_(settings.quick_start) {}

void DelayController::start_afresh() {
    kinds_ = {};
    in_flight_changed_.reset();
    quick_ = settings_.quick_start;
}

void DelayController::record_round_trip(std::chrono::nanoseconds round_trip, UploadClock::time_point now,
                                        RoundTripKind kind) {
    if (round_trip < std::chrono::nanoseconds(0)) return;
    std::lock_guard guard(lock_);

    // Time going back, or a gap longer than the base window: what the windows hold no longer
    // describes the line.
    const auto window = settings_.base_bucket * static_cast<std::int64_t>(settings_.base_buckets);
    std::chrono::nanoseconds elapsed(0);
    if (last_) {
        if (now < *last_ || now - *last_ > window) {
            start_afresh();
        } else {
            elapsed = std::min<std::chrono::nanoseconds>(now - *last_, settings_.longest_step);
        }
    }
    last_ = now;

    Kind& seen = kinds_[std::min(static_cast<std::size_t>(kind), round_trip_kinds - 1)];
    seen.last = now;
    seen.current.push_back(round_trip);
    while (seen.current.size() > std::max<std::size_t>(1, settings_.current_samples)) seen.current.pop_front();

    if (seen.base.empty() || now - seen.base.back().started >= settings_.base_bucket) {
        seen.base.push_back({now, round_trip});
    } else {
        seen.base.back().lowest = std::min(seen.base.back().lowest, round_trip);
    }
    while (seen.base.size() > std::max<std::size_t>(1, settings_.base_buckets)) seen.base.pop_front();
    while (seen.base.size() > 1 && now - seen.base.front().started >= window) seen.base.pop_front();

    std::chrono::nanoseconds base = seen.base.front().lowest;
    for (const Bucket& bucket : seen.base) base = std::min(base, bucket.lowest);
    const std::chrono::nanoseconds current = *std::min_element(seen.current.begin(), seen.current.end());
    seen.queue = std::max(std::chrono::nanoseconds(0), current - base);
    seen.lowest = base;

    std::chrono::nanoseconds queue = seen.queue;
    if (connection_ends_at_server(now)) {
        queue = kinds_[static_cast<std::size_t>(RoundTripKind::connection)].queue;
    } else {
        // A queue that any kind heard from lately sees is there.
        for (const Kind& other : kinds_) {
            if (other.last && now - *other.last <= settings_.kind_fresh) queue = std::max(queue, other.queue);
        }
    }
    queue_ = queue;
    step(queue, elapsed, base, now);
}

bool DelayController::connection_ends_at_server(UploadClock::time_point now) const {
    const Kind& connection = kinds_[static_cast<std::size_t>(RoundTripKind::connection)];
    if (!connection.last || connection.base.empty() || now - *connection.last > settings_.kind_fresh) return false;
    // The small requests show best what the server adds; the uploads' answers where there
    // are none.
    const Kind* requests = &kinds_[static_cast<std::size_t>(RoundTripKind::request)];
    if (requests->base.empty()) requests = &kinds_[static_cast<std::size_t>(RoundTripKind::upload_answer)];
    if (requests->base.empty()) return false;
    return connection.lowest * 2 >= requests->lowest ||
           requests->lowest - connection.lowest <= settings_.end_to_end_slack;
}

void DelayController::server_refused(UploadClock::time_point now, int in_flight) {
    std::lock_guard guard(lock_);
    // Every file in flight may be refused at once: one refusal a step is enough to go by.
    if (refused_when_ && now >= *refused_when_ && now - *refused_when_ < settings_.in_flight_step) return;
    refused_at_ = std::max(settings_.fewest_in_flight, in_flight / 2);
    refused_when_ = now;
    in_flight_ = std::min(in_flight_, *refused_at_);
    in_flight_changed_ = now;
}

int DelayController::accepted_locked(UploadClock::time_point now) const {
    if (!refused_at_ || !refused_when_ || now < *refused_when_ || now - *refused_when_ >= settings_.refusal_memory)
        return settings_.most_in_flight;
    return std::min(settings_.most_in_flight, *refused_at_);
}

int DelayController::accepted_in_flight(UploadClock::time_point now) const {
    std::lock_guard guard(lock_);
    return accepted_locked(now);
}

void DelayController::step(std::chrono::nanoseconds queue, std::chrono::nanoseconds elapsed,
                           std::chrono::nanoseconds base, UploadClock::time_point now) {
    const double target = Seconds(settings_.target).count();
    const double off_target = target > 0 ? (target - Seconds(queue).count()) / target : -1.0;
    const double seconds = Seconds(elapsed).count();
    if (quick_ && queue * 2 >= settings_.target) quick_ = false;
    if (quick_) {
        const double period = std::max(Seconds(base).count(), Seconds(settings_.quick_doubling).count());
        rate_ *= period > 0 ? std::min(2.0, std::exp2(seconds / period)) : 2.0;
    } else if (off_target >= 0) {
        const double growth = std::max(settings_.growth_least, rate_ * settings_.growth_share);
        rate_ += off_target * growth * seconds;
    } else {
        const double cut = std::min(0.5, -off_target * settings_.cut_share * seconds);
        rate_ *= 1.0 - cut;
    }
    rate_ = std::max(settings_.floor, std::min(rate_, settings_.ceiling));

    if (!in_flight_changed_) {
        in_flight_changed_ = now;
    } else if (now - *in_flight_changed_ >= settings_.in_flight_step) {
        const int most = accepted_locked(now);
        if (queue * 2 < settings_.target) {
            in_flight_ = std::min(most, in_flight_ + std::max(1, in_flight_ / 4));
        } else if (queue > settings_.target) {
            in_flight_ = std::max(settings_.fewest_in_flight, in_flight_ - 4);
        }
        in_flight_changed_ = now;
    }
}

double DelayController::rate() const {
    std::lock_guard guard(lock_);
    return rate_;
}

int DelayController::in_flight() const {
    std::lock_guard guard(lock_);
    return in_flight_;
}

std::optional<std::chrono::nanoseconds> DelayController::queueing_delay() const {
    std::lock_guard guard(lock_);
    return queue_;
}

std::optional<std::chrono::nanoseconds> DelayController::base_delay() const {
    std::lock_guard guard(lock_);
    std::optional<std::chrono::nanoseconds> base;
    for (const Kind& kind : kinds_) {
        for (const Bucket& bucket : kind.base) base = base ? std::min(*base, bucket.lowest) : bucket.lowest;
    }
    return base;
}

}  // namespace shiftover::api
