#pragma once
// The Move and last steps' actions: the check, "Try again", finishing and the report.
#include "move/state.h"

namespace shiftover::app {

// The check request ("Check that everything is there", and the effect of a run's end).
void start_check(AppState& state);
// "Continue" on the Move page and "Try again" on the check page.
void send_again(AppState& state);
// "List TaxDome Drive again" on the check page: back to the Drive step, whose next listing
// replaces ZARVO's and then sends what is new, as when a move is continued.
void list_drive_again(AppState& state);
// "Finish".
void finish(AppState& state);
bool can_finish(const AppState& state);
// "Save a report": written off the window's thread, a task of its own.
inline constexpr const char* saving_report_busy_text = "Saving the report…";
void save_report(AppState& state);
// "Open ZARVO".
void open_zarvo(const AppState& state);

}  // namespace shiftover::app
