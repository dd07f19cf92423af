#pragma once
// The lists step's actions: adding export files (chosen or dropped) and removing one.
#include <cstdint>
#include <string>
#include <vector>

#include "move/state.h"

namespace shiftover::app {

// Starts "Adding the lists…" with the given paths, in order. Nothing without a connection
// or paths.
void add_lists(AppState& state, const std::vector<std::string>& paths);

// Files chosen in the dialog or dropped on the window: added now, or, while a task runs,
// kept in `lists_waiting` until it has ended. Nothing chosen is dropped.
void lists_chosen(AppState& state, const std::vector<std::string>& paths);
// Once per frame: adds the waiting files once no task runs.
void add_waiting_lists(AppState& state);
// "2 chosen files are added as soon as the current step has finished."
std::string waiting_lists_text(std::size_t count);

// "Next": to the Drive step, once the Accounts list is there and no task, dialog or waiting
// file may still change the lists.
bool can_leave_lists(const AppState& state);
void leave_lists(AppState& state);

// Starts "Removing…" for one list file. Nothing without a shiftover id.
void remove_list(AppState& state, std::int64_t file_id);

}  // namespace shiftover::app
