#pragma once
// The move's flow in one place. Actions (connect.h, lists.h, drive_step.h, check_import.h,
// finish.h, sending.h) start the steps' tasks; a task's outcome, and the end of a run, come
// back through `tick`, where `apply_outcome` changes the state and says what is to be started
// next (a run, a check), and the core starts it. The window ticks once a frame before drawing;
// the bench ticks in a loop of its own. All on the thread that owns the state.
#include <functional>
#include <vector>

#include "move/state.h"
#include "move/task.h"

namespace shiftover::app {

// What an outcome asks to be started once the state has changed.
enum class Effect {
    send,   // the sending run over the listing
    check,  // the check of what ZARVO holds against the listing
};
using Effects = std::vector<Effect>;

// Changes the state for a finished task, or for the run's end; starts nothing itself.
Effects apply_outcome(AppState& state, TaskOutcome outcome);
// Starts what an outcome asked for.
void carry_out(AppState& state, Effect effect);

// Called before each effect is carried out, with the state as the outcome left it: a front end
// may look first (the bench measures its references before a run).
using EffectHook = std::function<void(AppState& state, Effect effect)>;

// The run has ended with every file handled and nothing stands in the way of the check: no
// check answer yet, no task, no message, no failure that stopped the run. Only on the Move step.
bool run_ended_for_check(const AppState& state);

// Once a frame, or a poll: applies the outcome of a task that has ended and carries out its
// effects, acts on a closed dialog, adds lists that waited for a task, feeds the time-left
// sampler from the run, and hands the run's end in as an outcome.
void tick(AppState& state, const EffectHook& before = {});

}  // namespace shiftover::app
