#include "move/sending.h"

#include <variant>

#include "api/sending.h"

namespace shiftover::app {
void adopt_way_found(AppState& state) {
    // A run that found another way to ZARVO while it was away leaves it for the steps after it.
    if (auto found = state.run.progress->take_way_found()) state.connect.connection = std::move(found);
}

void start_sending(AppState& state) {
    state.move.continuing = false;
    adopt_way_found(state);
    if (!state.move.drive.listing || !state.move.shiftover_id || !state.connect.connection) return;
    if (state.run.progress->running.load()) return;  // one run at a time
    state.step = Step::Move;
    state.move.check.answer.reset();
    // The listing is shared with the run's threads for as long as they need it. The files are
    // read from the folder that was listed, whatever the Drive page's text says by now.
    std::shared_ptr<const drive::DriveListing> listing(state.move.drive.listing, &state.move.drive.listing->listing);
    std::filesystem::path folder = listing->folder;
    api::start_sending_run(state.connect.connection, *state.move.shiftover_id, std::move(folder), std::move(listing),
                           state.run.progress, state.env.for_run(state.run.upload_pace));
}

void pause_run(AppState& state) { api::pause_sending(*state.run.progress); }

void choose_speed_mode(AppState& state, api::SpeedMode mode) {
    api::UploadSpeed speed = state.run.upload_pace->chosen();
    speed.mode = mode;
    state.run.upload_pace->choose(speed);
}

void type_speed_limit(AppState& state) {
    const auto parsed = api::parse_mbit(state.run.limit_text);
    state.run.limit_invalid = !std::holds_alternative<double>(parsed);
    if (state.run.limit_invalid) return;
    api::UploadSpeed speed = state.run.upload_pace->chosen();
    speed.mode = api::SpeedMode::at_most;
    speed.mbit = std::get<double>(parsed);
    state.run.upload_pace->choose(speed);
}

void choose_full_outside_office_hours(AppState& state, bool full) {
    api::UploadSpeed speed = state.run.upload_pace->chosen();
    speed.full_outside_office_hours = full;
    state.run.upload_pace->choose(speed);
}

std::string upload_speed_line(const AppState& state) {
    return governing_text(state.run.upload_pace->chosen(), state.run.upload_pace->view());
}

}  // namespace shiftover::app
