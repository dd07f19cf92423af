#pragma once
// Trying a step's request again when it failed only for a while. The steps before and after
// sending (the lists, the listing, the preview and the choices, the import, the check,
// finishing, the shiftovers read once connected) wait out ZARVO, or the way to it, being away
// as sending does, instead of failing at the first 503, and say that they wait.
//
// What is tried again is decided by the failure's kind and status alone:
// - an outage (`is_outage`: no answer, no network, the proxy's own failures, TLS, 408, 429,
//   502, 503, 504) is waited out for as long as it lasts, at the waits of a sending run's
//   hold (`hold_wait`: growing to at most 30 s, or as long as the answer's Retry-After asked);
// - a 500, the request's own failure, is tried again at most `request_waits.size()` times,
//   at those waits;
// - anything else (another 4xx, a file of this computer, a proxy that wants a login) fails the
//   step at once with its message.
// A request that the server may have carried out although its answer was lost (a list file's
// upload, the import, creating or removing) is not made again blind: the step first asks the
// server whether it took effect (see `retry_step_asking`).
//
// Threads: a step runs on its task's thread; `StepRetry`'s functions are called there. What
// they share with the window (the wait shown, the stop asked for) is the caller's.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "api/client.h"

namespace shiftover::api {

using StepClock = std::chrono::steady_clock;

// How the steps wait and tell the time: the system's own unless a test gives others.
struct StepTime {
    // Waits `wait`, or less once `stopped()` holds. Empty: the thread sleeps, looking at
    // `stopped` every tenth of a second.
    std::function<void(std::chrono::seconds wait, const std::function<bool()>& stopped)> wait{};
    // Empty: the steady clock.
    std::function<StepClock::time_point()> now{};

    StepClock::time_point time_now() const { return now ? now() : StepClock::now(); }
};

// A step waiting to try its request again: what failed last, and when it is tried again
// (nothing while the new attempt is under way).
struct StepWait {
    ApiError error;
    std::optional<StepClock::time_point> next_try{};
    friend bool operator==(const StepWait&, const StepWait&) = default;
};

struct StepRetry {
    // False: every request is made once and its failure is the step's (the bench, tests of one
    // request).
    bool wait_out = false;
    StepTime time{};
    // The user stopped waiting, or the step was left; empty: never.
    std::function<bool()> stopped{};
    // Told before each wait and as the next attempt begins; may be empty.
    std::function<void(const StepWait&)> tell{};
};

// A step's tries so far, for the waits between them.
struct StepTries {
    std::size_t outages = 0;        // waits for an outage
    std::size_t server_errors = 0;  // repetitions after a 500
};

// The wait before trying again after `error`, counting it in `tries`; nothing when the step
// fails with it.
std::optional<std::chrono::seconds> step_wait_after(const ApiError& error, StepTries& tries);

// After `error`: waits as `step_wait_after` says, telling `retry` what it waits for, and
// tells that the next attempt begins. False when the step fails with `error` (not worth
// another try, the tries used up, not waiting out, or stopped).
bool wait_before_trying_again(const StepRetry& retry, const ApiError& error, StepTries& tries);

// "ZARVO did not answer. Trying again in 12 s…", and its kin for a busy ZARVO, the proxy and
// this computer's network; "… Trying again…" once the attempt is under way (`seconds_left`
// nothing).
std::string step_wait_line(const ApiError& error, std::optional<std::int64_t> seconds_left);

// Makes `attempt` until it succeeds or fails for good. For a request that may be made twice
// with no harm (a GET, a PUT of a whole value).
template <class T, class Attempt>
ApiResult<T> retry_step(const StepRetry& retry, Attempt&& attempt) {
    StepTries tries;
    for (;;) {
        ApiResult<T> result = attempt();
        const ApiError* error = error_of(result);
        if (error == nullptr || !wait_before_trying_again(retry, *error, tries)) return result;
    }
}

// The same for a request the server may have carried out although its answer never arrived.
// Before it is made again, `took_effect` asks the server: its result when it did (the step's
// result, the request is not made again), nothing when it did not (the request is made
// again), or the failure of asking (waited out like the request's own, then asked again).
template <class T, class Attempt, class Ask>
ApiResult<T> retry_step_asking(const StepRetry& retry, Attempt&& attempt, Ask&& took_effect) {
    StepTries tries;
    for (;;) {
        ApiResult<T> result = attempt();
        const ApiError* failed = error_of(result);
        if (failed == nullptr) return result;
        ApiError error = *failed;
        for (;;) {
            if (!wait_before_trying_again(retry, error, tries)) return error;
            ApiResult<std::optional<T>> asked = took_effect();
            if (const ApiError* asking = error_of(asked)) {
                error = *asking;
                continue;
            }
            auto& known = std::get<std::optional<T>>(asked);
            if (known) return std::move(*known);
            break;  // it did not arrive: the request is made again
        }
    }
}

}  // namespace shiftover::api
