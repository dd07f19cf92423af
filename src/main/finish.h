#pragma once
// The Move and last steps' actions: the check, "Try again", finishing and the report.
#include "main/app_state.h"

namespace shiftover::app {

// The check request ("Check that everything is there" and the automatic check).
void start_check(AppState& state);
// Whether the Move page starts the check by itself this frame: the run has ended with
// every file handled and nothing stands in the way.
bool should_check_automatically(const AppState& state);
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
