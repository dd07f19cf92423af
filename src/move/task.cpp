/*
 * Runs one slow step at a time on a detached thread and hands its result back through a slot that
 * the thread and the state both hold. Starting a step stops the waits of the one before and puts a
 * new slot in its place. The state's owner then polls: the wait functions read what the step last
 * reported, and taking the outcome frees the place for the next task.
 */
#include "move/task.h"

#include <chrono>
#include <cstdint>
#include <exception>

#include "move/state.h"
#include "net/config.h"
#include "platform/detached_thread.h"

namespace shiftover::app {

std::string task_vanished_text() {
    return "This step ended without an answer, so nothing was changed. Try again; if it "
           "happens again, contact Tallowick Support (" +
           std::string(support_address) + ").";
}

namespace {

TaskOutcome run_guarded(const std::function<TaskOutcome()>& work) {
    // Nothing is thrown across a thread: whatever escapes the work becomes its failure.
    try {
        return work();
    } catch (const std::exception& e) {
        return outcome::Failed{task_vanished_text() + " (" + e.what() + ")"};
    } catch (...) {
        return outcome::Failed{task_vanished_text()};
    }
}

// Marks the slot ended however the thread leaves, so the window never waits forever.
struct EndedMark {
    // Declared before the lock in the thread's body, so it is destroyed after it: by the time
    // `ended` turns true, the outcome is stored and its lock released.
    OutcomeSlot& slot;
    ~EndedMark() { slot.ended.store(true); }
};

}  // namespace

void start_step(AppState& state, TaskKind kind, std::string busy_text,
                std::function<TaskOutcome(const api::StepRetry&)> work, std::function<bool()> also_stopped) {
    // A task whose outcome nobody will read waits for nothing any more.
    if (state.busy) state.busy->slot->stop.store(true);
    auto slot = std::make_shared<OutcomeSlot>();
    api::StepRetry retry;
    retry.wait_out = true;
    retry.time = state.env.step_time();
    // The pointer to `stop` shares ownership of the whole slot, so the flag stays valid even after
    // the state has dropped the task.
    retry.stopped = [stop = std::shared_ptr<const std::atomic<bool>>(slot, &slot->stop),
                     also = std::move(also_stopped)] { return stop->load() || (also && also()); };
    retry.tell = [slot = std::weak_ptr<OutcomeSlot>(slot)](const api::StepWait& wait) {
        if (auto held = slot.lock()) {
            std::lock_guard lock(held->wait_lock);
            held->waiting = wait;
        }
    };
    platform::start_detached([slot, work = std::move(work), retry = std::move(retry)] {
        EndedMark mark{*slot};
        TaskOutcome result = run_guarded([&] { return work(retry); });
        std::lock_guard lock(slot->lock);
        slot->outcome = std::move(result);
    });
    state.busy = BusyTask{std::move(busy_text), std::move(slot), kind};
}

void start_task(AppState& state, TaskKind kind, std::string busy_text, std::function<TaskOutcome()> work) {
    start_step(state, kind, std::move(busy_text), [work = std::move(work)](const api::StepRetry&) { return work(); });
}

std::optional<std::string> busy_wait_line(const AppState& state) {
    if (!state.busy) return std::nullopt;
    OutcomeSlot& slot = *state.busy->slot;
    std::optional<api::StepWait> waiting;
    {
        // Copied out under the lock, so the task's thread is not held up while the line is worded.
        std::lock_guard lock(slot.wait_lock);
        waiting = slot.waiting;
    }
    if (!waiting) return std::nullopt;
    if (slot.stop.load()) return std::string(stopping_text);
    std::optional<std::int64_t> seconds_left;
    if (waiting->next_try) {
        const auto left = *waiting->next_try - state.env.step_time().time_now();
        // Rounded up, so 11.2 seconds left reads as 12; a time already past gives 0, not a
        // negative count.
        seconds_left = left > api::StepClock::duration::zero() ? std::chrono::ceil<std::chrono::seconds>(left).count()
                                                               : std::int64_t{0};
    }
    return api::step_wait_line(waiting->error, seconds_left);
}

bool offers_stop_waiting(const AppState& state) {
    if (!state.busy || state.busy->slot->stop.load()) return false;
    std::lock_guard lock(state.busy->slot->wait_lock);
    return state.busy->slot->waiting.has_value();
}

void stop_waiting(AppState& state) {
    if (state.busy) state.busy->slot->stop.store(true);
}

std::optional<TaskOutcome> take_task_outcome(AppState& state) {
    if (!state.busy) return std::nullopt;
    std::optional<TaskOutcome> taken;
    bool ended = false;
    {
        auto& slot = *state.busy->slot;
        // Read before the outcome: the other way round, a thread finishing between the two reads
        // would look ended with an empty slot, and its result would be reported as vanished.
        ended = slot.ended.load();
        std::lock_guard lock(slot.lock);
        taken = std::move(slot.outcome);
        slot.outcome.reset();
    }
    if (!taken) {
        if (!ended) return std::nullopt;  // still running
        taken = outcome::Failed{task_vanished_text()};
    }
    state.busy.reset();
    return taken;
}

}  // namespace shiftover::app
