#include "main/sending.h"

#include "api/sending.h"

namespace shiftover::app {
void start_sending(AppState& state) {
    state.continuing = false;
    if (!state.drive_listing || !state.shiftover_id || !state.connection) return;
    if (state.send_progress->running.load()) return;  // one run at a time
    state.step = Step::Move;
    state.check_answer.reset();
    // The listing is shared with the run's threads for as long as they need it. The files are
    // read from the folder that was listed, whatever the Drive page's text says by now.
    std::shared_ptr<const drive::DriveListing> listing(state.drive_listing,
                                                       &state.drive_listing->listing);
    std::filesystem::path folder = listing->folder;
    api::start_sending_run(state.connection, *state.shiftover_id, std::move(folder), std::move(listing),
                           state.send_progress, state.send_environment);
}

}  // namespace shiftover::app
