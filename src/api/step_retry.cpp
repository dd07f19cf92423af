/*
 * Decides whether and how long a step waits before its failed request is made again, carries out
 * the wait and words the line shown meanwhile. The retry loops hand a failure to
 * wait_before_trying_again, which takes the length from step_wait_after, tells the listener,
 * sleeps and reports whether to go on. The counts live in the caller's StepTries, so one object
 * must serve a request through its repetitions.
 */
#include "api/step_retry.h"

#include <algorithm>

#include "api/outage_hold.h"
#include "api/sending.h"

namespace shiftover::api {
namespace {

// Caps only what a 500 asks for; an outage's Retry-After goes to hold_wait as it came.
constexpr std::chrono::seconds longest_asked_wait{300};

bool stopped_now(const StepRetry& retry) { return retry.stopped && retry.stopped(); }

void wait_for(const StepRetry& retry, std::chrono::seconds wait) {
    const std::function<bool()> stopped = [&retry] { return stopped_now(retry); };
    if (retry.time.wait) {
        retry.time.wait(wait, stopped);
        return;
    }
    wait_in_pieces(wait, stopped);
}

std::string who_failed(const ApiError& error) {
    switch (error.kind) {
        case ErrorKind::unreachable:
        case ErrorKind::tls: return "ZARVO did not answer.";
        case ErrorKind::network: return "ZARVO cannot be found from this computer: its network may be down.";
        case ErrorKind::proxy:
            return (error.proxy.empty() ? std::string("The office's proxy") : "The proxy " + error.proxy) +
                   " did not pass the request on to ZARVO.";
        case ErrorKind::answer:
            if (error.status == 429) return "ZARVO is busy.";
            if (error.status == 500) return "ZARVO answered with an error (500).";
            return "ZARVO is not available just now (" + std::to_string(error.status) + ").";
        case ErrorKind::proxy_login:
        case ErrorKind::too_large:
        case ErrorKind::local:
        case ErrorKind::paused:
        case ErrorKind::unreadable: break;
    }
    return "The request failed.";
}

}  // namespace

std::optional<std::chrono::seconds> step_wait_after(const ApiError& error, StepTries& tries) {
    if (is_outage(error)) return hold_wait(tries.outages++, error.retry_after);
    // A 500 is the request's own failure: tried again as sending tries it, then it is the step's.
    if (error.kind == ErrorKind::answer && error.status == 500 && tries.server_errors < request_waits.size()) {
        const std::chrono::seconds wait = request_waits[tries.server_errors++];
        // Retry-After can lengthen the policy's wait but not shorten it: 900 becomes 300, and 0
        // becomes the policy's wait. std::clamp needs that wait to be at most 300 s.
        return error.retry_after ? std::clamp(*error.retry_after, wait, longest_asked_wait) : wait;
    }
    return std::nullopt;
}

bool wait_before_trying_again(const StepRetry& retry, const ApiError& error, StepTries& tries) {
    if (!retry.wait_out || stopped_now(retry)) return false;
    const auto wait = step_wait_after(error, tries);
    if (!wait) return false;
    if (retry.tell) retry.tell(StepWait{error, retry.time.time_now() + *wait});
    wait_for(retry, *wait);
    // A stop can end the wait early, so it is checked again before a new attempt is announced.
    if (stopped_now(retry)) return false;
    if (retry.tell) retry.tell(StepWait{error, std::nullopt});
    return true;
}

std::string step_wait_line(const ApiError& error, std::optional<std::int64_t> seconds_left) {
    std::string line = who_failed(error) + " Trying again";
    // Zero or less leaves the number off: 12 adds "in 12 s", 0 adds nothing.
    if (seconds_left && *seconds_left > 0) line += " in " + std::to_string(*seconds_left) + " s";
    return line + "\u2026";
}

}  // namespace shiftover::api
