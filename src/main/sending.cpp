#include "main/sending.h"

#include "api/sending.h"
#include "main/drive_step.h"

namespace shiftover::app {
void start_sending(AppState& state) {
    state.continuing = false;
    if (!state.drive_listing || !state.shiftover_id || !state.connection) return;
    if (state.send_progress->running.load()) return;  // one run at a time
    state.step = Step::Move;
    state.check_answer.reset();
    // The listing is shared with the run's threads for as long as they need it.
    std::shared_ptr<const drive::DriveListing> listing(state.drive_listing,
                                                       &state.drive_listing->listing);
    api::start_sending_run(state.connection, *state.shiftover_id, drive_folder_path(state), std::move(listing),
                           state.send_progress, state.send_environment);
}

}  // namespace shiftover::app
