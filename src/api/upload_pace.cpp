#include "api/upload_pace.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/local_time.h"

namespace shiftover::api {
namespace {

// A clock that cannot be read counts as office hours: the limits the user chose hold.
LocalTime system_local_time() {
    if (const auto now = platform::local_time_now()) return {now->weekday, now->hour, now->minute};
    return {1, 12, 0};
}

}  // namespace

struct UploadPace::State {
    explicit State(UploadSpeed chosen, PaceEnvironment environment)
        : env(std::move(environment)), controller(env.delay), speed(chosen) {}

    UploadClock::time_point now() const { return env.now ? env.now() : UploadClock::now(); }
    LocalTime local() const { return env.local_time ? env.local_time() : system_local_time(); }

    // The limit at `now`, worked out again from the local time at most once a `limit_looked_at`
    // (and at once after a choice), then handed to the bucket. Takes `lock` itself.
    AppliedLimit apply(UploadClock::time_point at) {
        std::lock_guard guard(lock);
        if (!looked_at || at < *looked_at || at - *looked_at >= limit_looked_at) {
            applied = limit_at(speed, local());
            looked_at = at;
        }
        bucket.set_rate(rate_of(applied), at);
        return applied;
    }

    // Bytes a second for a limit; none is unlimited. The controller at its ceiling limits
    // nothing: a line faster than that is not held back.
    std::optional<double> rate_of(const AppliedLimit& limit) const {
        switch (limit.kind) {
            case LimitKind::none: return std::nullopt;
            case LimitKind::at_most: return bytes_per_second_of_mbit(limit.mbit);
            case LimitKind::automatic: {
                const double rate = controller.rate();
                if (rate >= controller.settings().ceiling) return std::nullopt;
                return rate;
            }
        }
        return std::nullopt;
    }

    const PaceEnvironment env;
    DelayController controller;
    TokenBucket bucket;
    mutable std::mutex lock;  // guards what follows
    UploadSpeed speed;
    AppliedLimit applied{};
    std::optional<UploadClock::time_point> looked_at;
};

UploadPace::UploadPace(UploadSpeed speed, PaceEnvironment env)
    : state_(std::make_shared<State>(speed, std::move(env))) {
    state_->apply(state_->now());
}

void UploadPace::choose(const UploadSpeed& speed) {
    {
        std::lock_guard guard(state_->lock);
        state_->speed = speed;
        state_->looked_at.reset();
    }
    // Takers waiting in the bucket find the new rate on their next look.
    state_->apply(state_->now());
}

UploadSpeed UploadPace::chosen() const {
    std::lock_guard guard(state_->lock);
    return state_->speed;
}

PaceView UploadPace::view() const {
    PaceView view;
    view.limit = state_->apply(state_->now());
    view.bytes_per_second = state_->rate_of(view.limit);
    view.files_in_flight = files_in_flight();
    view.queueing_delay = state_->controller.queueing_delay();
    return view;
}

std::uint64_t UploadPace::take(std::uint64_t wanted, const std::atomic<bool>& stop) {
    if (wanted == 0) return 0;
    for (;;) {
        if (stop.load()) return 0;
        const UploadClock::time_point at = state_->now();
        state_->apply(at);
        const TokenBucket::Grant grant = state_->bucket.try_take(wanted, at);
        if (grant.bytes > 0) {
            state_->controller.record_sent(grant.bytes, at);
            return grant.bytes;
        }
        // Looked at again at least this often, so that a choice made meanwhile holds.
        const auto wait = std::min<std::chrono::nanoseconds>(grant.wait, TokenBucket::longest_sleep);
        if (state_->env.sleep) {
            state_->env.sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
    }
}

void UploadPace::record_round_trip(std::chrono::nanoseconds round_trip, RoundTripKind kind) {
    state_->controller.record_round_trip(round_trip, state_->now(), kind);
}

int UploadPace::files_in_flight() const {
    const AppliedLimit limit = state_->apply(state_->now());
    // A fixed limit is met by the bytes alone: more files at once would only wait longer.
    if (limit.kind == LimitKind::at_most) return state_->controller.settings().fewest_in_flight;
    // At full speed the line's delay does not count: as many as the server accepts.
    if (limit.kind == LimitKind::none) return state_->controller.accepted_in_flight(state_->now());
    return state_->controller.in_flight();
}

int UploadPace::most_files_in_flight() const {
    const DelaySettings& settings = state_->controller.settings();
    return std::max(settings.fewest_in_flight, settings.most_in_flight);
}

bool UploadPace::wants_probe(std::chrono::nanoseconds quiet) const {
    if (state_->apply(state_->now()).kind != LimitKind::automatic) return false;
    const auto heard = state_->controller.last_heard(RoundTripKind::request);
    const auto now = state_->now();
    return !heard || now < *heard || now - *heard >= quiet;
}

void UploadPace::server_refused() { state_->controller.server_refused(state_->now(), files_in_flight()); }

UploadClock::time_point UploadPace::now() const { return state_->now(); }

std::shared_ptr<const Connection> telling_round_trips(const Connection& connection,
                                                      const std::shared_ptr<UploadPace>& pace) {
    auto told = std::make_shared<Connection>(connection);
    told->answered = [weak = std::weak_ptr<UploadPace>(pace)](std::chrono::microseconds took) {
        if (const auto held = weak.lock()) held->record_round_trip(took, RoundTripKind::request);
    };
    return told;
}

}  // namespace shiftover::api
