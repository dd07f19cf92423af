#include "main/sending.h"

#include <variant>

#include "api/sending.h"

namespace shiftover::app {
void adopt_way_found(AppState& state) {
    // A run that found another way to ZARVO while it was away leaves it for the steps after it.
    if (auto found = state.send_progress->take_way_found()) state.connection = std::move(found);
}

void start_sending(AppState& state) {
    state.continuing = false;
    adopt_way_found(state);
    if (!state.drive_listing || !state.shiftover_id || !state.connection) return;
    if (state.send_progress->running.load()) return;  // one run at a time
    state.step = Step::Move;
    state.check_answer.reset();
    // The listing is shared with the run's threads for as long as they need it. The files are
    // read from the folder that was listed, whatever the Drive page's text says by now.
    std::shared_ptr<const drive::DriveListing> listing(state.drive_listing, &state.drive_listing->listing);
    std::filesystem::path folder = listing->folder;
    api::SendEnvironment env = state.send_environment;
    if (!env.pace) env.pace = state.upload_pace;
    api::start_sending_run(state.connection, *state.shiftover_id, std::move(folder), std::move(listing),
                           state.send_progress, std::move(env));
}

// Reads the whole choice, changes one part and writes it back, so the typed limit and the office
// hours setting survive.
void choose_speed_mode(AppState& state, api::SpeedMode mode) {
    api::UploadSpeed speed = state.upload_pace->chosen();
    speed.mode = mode;
    state.upload_pace->choose(speed);
}

void type_speed_limit(AppState& state) {
    const auto parsed = api::parse_mbit(state.upload_limit_text);
    // Set on each change of the text, so a valid number also clears an earlier mark.
    state.upload_limit_invalid = !std::holds_alternative<double>(parsed);
    if (state.upload_limit_invalid) return;
    api::UploadSpeed speed = state.upload_pace->chosen();
    speed.mode = api::SpeedMode::at_most;
    speed.mbit = std::get<double>(parsed);
    state.upload_pace->choose(speed);
}

void choose_full_outside_office_hours(AppState& state, bool full) {
    api::UploadSpeed speed = state.upload_pace->chosen();
    speed.full_outside_office_hours = full;
    state.upload_pace->choose(speed);
}

std::string upload_speed_line(const AppState& state) {
    return governing_text(state.upload_pace->chosen(), state.upload_pace->view());
}

}  // namespace shiftover::app
