#pragma once
#include "move/state.h"

namespace shiftover::app {

// Starts a sending run over the whole listing and shows the Move page. Does nothing
// without a listing of TaxDome Drive or a shiftover id; clears `continuing` either way.
void start_sending(AppState& state);

// "Pause": the run winds down (api::pause_sending); the Move page shows it paused once it has.
void pause_run(AppState& state);

// The connection through another way that the last run found while ZARVO was away, taken
// over for every later request; nothing changes when the run found none.
void adopt_way_found(AppState& state);

// The Move page's "Upload speed": each holds for the run going on within a second.
void choose_speed_mode(AppState& state, api::SpeedMode mode);
// The limit's field changed: a speed chooses "At most" with it; anything else is marked
// invalid and changes nothing.
void type_speed_limit(AppState& state);
void choose_full_outside_office_hours(AppState& state, bool full);
// What governs the run now, in every mode ("At most 2 Mbit/s", "Leaving room for the office:
// about 12.5 Mbit/s now"), as `governing_text` words it.
std::string upload_speed_line(const AppState& state);

}  // namespace shiftover::app
