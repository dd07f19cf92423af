#include "move/state.h"

#include "api/sending.h"
#include "drive/locate.h"
#include "move/drive_step.h"

namespace shiftover::app {

std::string_view step_name(Step step) {
    static constexpr std::array<std::string_view, step_count> names = {
        "Connect to ZARVO", "TaxDome lists", "TaxDome Drive", "Check and import", "Move the documents", "Finish"};
    return names[static_cast<std::size_t>(step)];
}

AppState construct_with(std::vector<drive::DriveCandidate> candidates, Environment env) {
    AppState state;
    state.env = std::move(env);
    // The pace reads the time of the move's environment.
    state.run.upload_pace = std::make_shared<api::UploadPace>(api::UploadSpeed{}, state.env.for_pace());
    state.drive.candidates = std::move(candidates);
    if (!state.drive.candidates.empty()) {
        show_drive_folder(state, state.drive.candidates.front().path);
    }
    return state;
}

AppState construct(Environment env) {
    // Copies of documents that earlier runs could not remove (the program was closed while
    // sending) are removed before anything else.
    api::remove_leftover_copies();
    return construct_with(drive::locate_taxdome_drive(), std::move(env));
}

RowLook row_look(Step row, Step current) {
    if (row < current) return RowLook::done;
    if (row == current) return RowLook::current;
    return RowLook::later;
}

bool work_in_progress(const AppState& state) {
    return state.busy.has_value() || state.run.progress->running.load() || state.dialog != nullptr;
}

bool accepts_dropped_files(const AppState& state) { return state.step == Step::Lists; }

}  // namespace shiftover::app
