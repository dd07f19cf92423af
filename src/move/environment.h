#pragma once
// The time and the world a move runs in, given once to the move's state: the clock, this
// computer's local time and the sleeper. The sending run, its copy room, the upload pace, the
// time-left sampler and the announcer all take theirs from here, so that a test gives one
// environment and every part of the move runs on it. Empty members are the system's own.
// Read on the thread that owns the move's state; what it hands to a run is copied for the
// run's threads.
#include <chrono>
#include <functional>
#include <optional>

#include "api/sending.h"
#include "api/step_retry.h"
#include "api/upload_pace.h"
#include "platform/local_time.h"

namespace shiftover::app {

using MoveClock = std::chrono::steady_clock;

struct Environment {
    // Empty: the steady clock.
    std::function<MoveClock::time_point()> clock{};
    // Empty: this computer's local time, through the platform layer.
    std::function<std::optional<platform::LocalReading>()> local_time{};
    // How a run waits between attempts (and its copy room for room on the disk); empty: the
    // thread really sleeps. Called from the run's threads, several at a time.
    api::Sleeper sleep{};
    // How the steps before and after sending wait to try a request again; an empty clock is
    // `clock`.
    api::StepTime steps{};
    // What else a run uses of the world (where copies go, reading, the disk's room, the
    // outage hold's wait, finding another way); its sleeper and local time are always the
    // ones above.
    api::SendEnvironment run{};

    MoveClock::time_point now() const { return clock ? clock() : MoveClock::now(); }
    // The steps' waits, on this environment's clock unless they bring their own.
    api::StepTime step_time() const;
    // A run's environment: `run` with this environment's sleeper and local time, and `pace`
    // unless `run` brings a pace of its own.
    api::SendEnvironment for_run(std::shared_ptr<api::UploadPace> pace) const;
    // The upload pace's clock and local time.
    api::PaceEnvironment for_pace() const;
};

}  // namespace shiftover::app
