#pragma once
#include "main/app_state.h"

namespace shiftover::app {

// Starts a sending run over the whole listing and shows the Move page. Does nothing
// without a listing of TaxDome Drive or a shiftover id; clears `continuing` either way.
void start_sending(AppState& state);

}  // namespace shiftover::app
