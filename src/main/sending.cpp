#include "main/sending.h"

namespace shiftover::app {

void start_sending(AppState& state) {
    state.continuing = false;
    if (!state.drive_listing || !state.shiftover_id || !state.connection) return;
    state.step = Step::Move;
    state.check_answer.reset();
}

}  // namespace shiftover::app
