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
    last_cut_.reset();
    cut_from_.reset();
    stepped_.reset();
    line_base_.reset();
    quick_ = settings_.quick_start;
}

void DelayController::record_round_trip(std::chrono::nanoseconds round_trip, UploadClock::time_point now,
                                        RoundTripKind kind) {
    if (round_trip < std::chrono::nanoseconds(0)) return;
    std::lock_guard guard(lock_);

    // Threads that record at once read the clock before they take the lock: a round trip a
    // little older than the last is of the same moment, not time going back (which would
    // start the quick start again in the middle of a run).
    if (last_ && now < *last_ && *last_ - now <= settings_.out_of_order) now = *last_;
    // Time going back, or a gap longer than the base window: what the windows hold no longer
    // describes the line.
    const auto window = settings_.base_bucket * static_cast<std::int64_t>(settings_.base_buckets);
    if (last_ && (now < *last_ || now - *last_ > window)) start_afresh();
    last_ = now;

    Kind& seen = kinds_[std::min(static_cast<std::size_t>(kind), round_trip_kinds - 1)];
    seen.last = now;
    seen.current.push_back({now, round_trip});
    while (seen.current.size() > std::max<std::size_t>(1, settings_.current_samples)) seen.current.pop_front();
    while (seen.current.size() > 1 && now - seen.current.front().first > settings_.current_span)
        seen.current.pop_front();

    if (seen.base.empty() || now - seen.base.back().started >= settings_.base_bucket) {
        seen.base.push_back({now, round_trip});
    } else {
        seen.base.back().lowest = std::min(seen.base.back().lowest, round_trip);
    }
    while (seen.base.size() > std::max<std::size_t>(1, settings_.base_buckets)) seen.base.pop_front();
    while (seen.base.size() > 1 && now - seen.base.front().started >= window) seen.base.pop_front();

    std::chrono::nanoseconds base = seen.base.front().lowest;
    for (const Bucket& bucket : seen.base) base = std::min(base, bucket.lowest);
    std::chrono::nanoseconds current = seen.current.back().second;
    for (const auto& sample : seen.current) current = std::min(current, sample.second);
    seen.lowest = base;
    seen.now_lowest = current;

    // The queue is read from round trips that cross the office's uplink: the small requests,
    // and TCP's own measure only where its connection is shown to end at the server. An
    // upload's answer tells of its own body's tail in this computer's buffers (and a box's
    // that ends TCP) and of the server's writes as much as of the line: it is kept, but never
    // steers. TCP's measure helps where it does count: the requests' time includes the
    // server's work, TCP's does not, and a queue in front of the line lengthens both, so the
    // queue is the least the two agree on.
    if (kind == RoundTripKind::upload_answer) return;
    const bool tcp_counts = connection_ends_at_server(now);
    if (kind == RoundTripKind::connection && !tcp_counts) return;
    std::optional<std::chrono::nanoseconds> agreed;
    std::chrono::nanoseconds line_base(0);  // the line's own round trip, as the longest kind sees it
    for (const RoundTripKind counted : {RoundTripKind::request, RoundTripKind::connection}) {
        const Kind& other = kinds_[static_cast<std::size_t>(counted)];
        const bool connection = counted == RoundTripKind::connection;
        if (connection && !tcp_counts) continue;
        const auto fresh = connection ? settings_.kind_fresh : settings_.request_fresh;
        if (!other.last || now - *other.last > fresh) continue;
        const auto queue = std::max(std::chrono::nanoseconds(0), other.now_lowest - other.lowest);
        agreed = agreed ? std::min(*agreed, queue) : queue;
        line_base = std::max(line_base, other.lowest);
    }
    if (!agreed) return;
    std::chrono::nanoseconds elapsed(0);
    if (stepped_) elapsed = std::min<std::chrono::nanoseconds>(now - *stepped_, settings_.longest_step);
    stepped_ = now;
    queue_ = *agreed;
    line_base_ = line_base;
    step(*agreed, elapsed, line_base, now);
}

bool DelayController::connection_ends_at_server(UploadClock::time_point now) const {
    const Kind& connection = kinds_[static_cast<std::size_t>(RoundTripKind::connection)];
    if (!connection.last || connection.base.empty() || now - *connection.last > settings_.kind_fresh) return false;
    const Kind& requests = kinds_[static_cast<std::size_t>(RoundTripKind::request)];
    if (requests.base.empty()) return false;
    // A connection that ends at a box on this computer or next to it (security software, an
    // inspecting firewall, a proxy) answers in far less than the requests do. Where the
    // server itself is that near, nothing tells the two apart: TCP does not count.
    return requests.lowest >= settings_.end_to_end_shown_from && connection.lowest * 2 >= requests.lowest;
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
    const double before = rate_;
    if (quick_) {
        const double period = std::max(Seconds(base).count(), Seconds(settings_.quick_doubling).count());
        rate_ *= period > 0 ? std::min(2.0, std::exp2(seconds / period)) : 2.0;
    } else if (off_target >= 0) {
        // Back to the rate of the last cut quickly, beyond it slowly: the line carried that
        // rate until its queue built.
        double share = settings_.growth_share;
        if (cut_from_ && rate_ < settings_.regrow_to * *cut_from_) {
            share = settings_.regrow_share;
        } else if (cut_from_ && rate_ < settings_.probe_to * *cut_from_) {
            share = settings_.probe_share;
        }
        const double growth = std::max(settings_.growth_least, rate_ * share);
        rate_ += off_target * growth * seconds;
    } else if (!last_cut_ || now < *last_cut_ || now - *last_cut_ >= base + queue) {
        // A cut shows in the queue only a round trip of the queued line later: one cut each
        // such round trip, in proportion to how far above the target the queue is.
        // Cuts that follow each other while the queue drains are mostly one: the rate to come
        // back to is the one the first was made from, less a little for each further cut, so
        // that a queue that stays (another sender, a slower line) lowers it too.
        // The rate cut from is no more than the run really sent: a rate that ran ahead of
        // what went out (a pace no sending followed yet) is no rate the line carried.
        const double from = sent_rate_ ? std::min(rate_, std::max(settings_.floor, *sent_rate_)) : rate_;
        const bool same_queue = last_cut_ && now >= *last_cut_ && now - *last_cut_ < 2 * (base + queue);
        cut_from_ = same_queue && cut_from_ ? std::max(*cut_from_ * settings_.cut_from_kept, from) : from;
        rate_ *= 1.0 - std::min(settings_.deepest_cut, -off_target * settings_.cut_share);
        last_cut_ = now;
    }
    // A rate far above what the run sends tells nothing about the line: it grows no further
    // than twice what was sent lately.
    if (rate_ > before && sent_since_) rate_ = std::min(rate_, std::max(before, 2.0 * sent_rate_.value_or(0.0)));
    rate_ = std::max(settings_.floor, std::min(rate_, settings_.ceiling));

    if (!in_flight_changed_) {
        in_flight_changed_ = now;
    } else if (now - *in_flight_changed_ >= settings_.in_flight_step) {
        const int most = accepted_locked(now);
        if (queue * 2 < settings_.target) {
            in_flight_ = std::min(most, in_flight_ + std::max(1, in_flight_ / 2));
        } else if (queue > settings_.target) {
            in_flight_ = std::max(settings_.fewest_in_flight, in_flight_ - 4);
        }
        in_flight_changed_ = now;
    }
}

std::chrono::nanoseconds DelayController::sent_window_locked() const {
    if (!line_base_) return settings_.sent_window;
    return std::clamp<std::chrono::nanoseconds>(*line_base_ * settings_.sent_window_round_trips,
                                                settings_.shortest_sent_window, settings_.sent_window);
}

void DelayController::record_sent(std::uint64_t bytes, UploadClock::time_point now) {
    std::lock_guard guard(lock_);
    if (sent_since_ && now < *sent_since_ && *sent_since_ - now <= settings_.out_of_order) now = *sent_since_;
    if (!sent_since_ || now < *sent_since_) {
        sent_since_ = now;
        sent_bytes_ = 0;
    }
    sent_bytes_ += static_cast<double>(bytes);
    const auto elapsed = now - *sent_since_;
    if (elapsed >= sent_window_locked()) {
        sent_rate_ = sent_bytes_ / Seconds(elapsed).count();
        sent_since_ = now;
        sent_bytes_ = 0;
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

std::optional<UploadClock::time_point> DelayController::last_heard(RoundTripKind kind) const {
    std::lock_guard guard(lock_);
    return kinds_[std::min(static_cast<std::size_t>(kind), round_trip_kinds - 1)].last;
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
