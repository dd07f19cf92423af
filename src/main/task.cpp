/*
 * Runs slow work on a detached thread and brings its outcome back to the window through a shared
 * slot. start_task fills state.busy; poll_task, called each frame, empties it and applies the
 * result.
 */
#include "main/task.h"

#include <exception>
#include <system_error>
#include <thread>

#include "main/app_state.h"
#include "net/config.h"
#include "net/report_slot.h"
#include "platform/fatal.h"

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
    // Declared before the lock guard in the thread, so it is destroyed last: ended turns true
    // after the outcome is stored and the lock released.
    OutcomeSlot& slot;
    ~EndedMark() { slot.ended.store(true); }
};

}  // namespace

void start_task(AppState& state, std::string busy_text, std::function<TaskOutcome()> work) {
    auto slot = std::make_shared<OutcomeSlot>();
    try {
        // The thread owns a share of the slot, which therefore outlives a replaced BusyTask.
        std::thread([slot, work = std::move(work)] {
            EndedMark mark{*slot};
            // Runs outside the lock, so polling never waits for the work.
            TaskOutcome result = run_guarded(work);
            std::lock_guard lock(slot->lock);
            slot->outcome = std::move(result);
        }).detach();
    } catch (const std::system_error&) {
        platform::fatal_error("failed to spawn thread");
    }
    state.busy = BusyTask{std::move(busy_text), std::move(slot)};
}

void poll_task(AppState& state) {
    if (!state.busy) return;
    std::optional<TaskOutcome> taken;
    bool ended = false;
    {
        auto& slot = *state.busy->slot;
        // Read before the outcome: read after it, a thread finishing in between would look ended
        // with nothing stored, and its result would be lost.
        ended = slot.ended.load();
        std::lock_guard lock(slot.lock);
        taken = std::move(slot.outcome);
        slot.outcome.reset();
    }
    if (!taken) {
        if (!ended) return;  // still running
        taken = outcome::Failed{task_vanished_text()};
    }
    // Cleared before apply_outcome, so a task started from there would not be wiped.
    state.busy.reset();
    state.reach_report = net::report_slot_take();
    apply_outcome(state, std::move(*taken));
}

}  // namespace shiftover::app
