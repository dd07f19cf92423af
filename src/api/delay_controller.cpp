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
    base_.clear();
    current_.clear();
    in_flight_changed_.reset();
    quick_ = settings_.quick_start;
}

void DelayController::record_round_trip(std::chrono::nanoseconds round_trip, UploadClock::time_point now) {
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

    current_.push_back(round_trip);
    while (current_.size() > std::max<std::size_t>(1, settings_.current_samples)) current_.pop_front();

    if (base_.empty() || now - base_.back().started >= settings_.base_bucket) {
        base_.push_back({now, round_trip});
    } else {
        base_.back().lowest = std::min(base_.back().lowest, round_trip);
    }
    while (base_.size() > std::max<std::size_t>(1, settings_.base_buckets)) base_.pop_front();
    while (base_.size() > 1 && now - base_.front().started >= window) base_.pop_front();

    std::chrono::nanoseconds base = base_.front().lowest;
    for (const Bucket& bucket : base_) base = std::min(base, bucket.lowest);
    const std::chrono::nanoseconds current = *std::min_element(current_.begin(), current_.end());
    const std::chrono::nanoseconds queue = std::max(std::chrono::nanoseconds(0), current - base);
    queue_ = queue;
    step(queue, elapsed, base, now);
}

void DelayController::server_refused(UploadClock::time_point now) {
    std::lock_guard guard(lock_);
    // Every file in flight may be refused at once: one refusal a step is enough to go by.
    if (refused_when_ && now >= *refused_when_ && now - *refused_when_ < settings_.in_flight_step) return;
    refused_at_ = in_flight_;
    refused_when_ = now;
    in_flight_ = std::max(settings_.fewest_in_flight, in_flight_ / 2);
    in_flight_changed_ = now;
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
        if (refused_when_ && (now < *refused_when_ || now - *refused_when_ >= settings_.refusal_memory)) {
            refused_at_.reset();
            refused_when_.reset();
        }
        const int most = refused_at_ ? std::max(settings_.fewest_in_flight, std::min(settings_.most_in_flight, *refused_at_ - 1))
                                     : settings_.most_in_flight;
        if (queue * 2 < settings_.target) {
            in_flight_ = std::min(most, in_flight_ + 1);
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
    if (base_.empty()) return std::nullopt;
    std::chrono::nanoseconds base = base_.front().lowest;
    for (const Bucket& bucket : base_) base = std::min(base, bucket.lowest);
    return base;
}

}  // namespace shiftover::api
