#pragma once
// The lists step's actions: adding export files (chosen or dropped) and removing one.
#include <cstdint>
#include <string>
#include <vector>

#include "main/app_state.h"

namespace shiftover::app {

// Starts "Adding the lists…" with the given paths, in order. Nothing without a connection
// or paths.
void add_lists(AppState& state, const std::vector<std::string>& paths);

// Starts "Removing…" for one list file. Nothing without a shiftover id.
void remove_list(AppState& state, std::int64_t file_id);

}  // namespace shiftover::app
