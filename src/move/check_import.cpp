/*
 * Turns the choices and presses of the import step into tasks, and holds back those whose needs
 * are not met. A task captures the connection and the shiftover's id when it starts and returns an
 * outcome, which core.cpp later writes into the state. Working out the import and saving a choice
 * both end in PreviewReady, so either one replaces the preview on hand.
 */
#include "move/check_import.h"

#include "api/preview.h"
#include "platform/browser.h"

namespace shiftover::app {
namespace {

TaskOutcome preview_outcome(api::ApiResult<api::Preview> result) {
    if (const auto* error = api::error_of(result)) return outcome::failed_request(*error);
    return outcome::PreviewReady{std::get<api::Preview>(std::move(result))};
}

// Does not test `busy`, unlike the other steps here, so a choice also goes out while a task runs.
// The preview is needed because its decisions are the base the new one is merged into; the merged
// set is then sent whole.
void send_decision(AppState& state, const api::Decision& decision) {
    if (!state.move.import.preview || !state.move.shiftover_id || !state.connect.connection) return;
    api::Decisions merged = api::merge_decisions(state.move.import.preview->decisions, decision);
    start_step(state, TaskKind::save_choice, std::string(api::saving_choice_busy_text),
               [connection = state.connect.connection, id = *state.move.shiftover_id,
                merged = std::move(merged)](const api::StepRetry& retry) {
                   return preview_outcome(api::put_decisions(*connection, id, merged, retry));
               });
}

}  // namespace

// The step changes before the preview has come: until the task ends, the page has only what
// `preview` held before.
void leave_drive(AppState& state) {
    if (state.busy || !state.move.drive.listing) return;
    state.step = Step::CheckImport;
    work_out_import(state);
}

void work_out_import(AppState& state) {
    if (state.busy || !state.move.shiftover_id || !state.connect.connection) return;
    start_step(state, TaskKind::preview, std::string(api::preview_busy_text),
               [connection = state.connect.connection, id = *state.move.shiftover_id](const api::StepRetry& retry) {
                   return preview_outcome(api::get_preview(*connection, id, retry));
               });
}

void decide_client(AppState& state, const std::string& key, const std::string& value) {
    send_decision(state, api::client_decision(key, value));
}

void decide_folder(AppState& state, const std::string& folder_id, const std::string& value) {
    send_decision(state, api::folder_decision(folder_id, value));
}

const std::vector<api::ClientChoice>& client_choices(AppState& state) {
    ImportStep& step = state.move.import;
    ChoicesView& choices = step.choices;
    // A found list holds for one pair of generation and search text: with generation 7 and the
    // same search it is returned as it is, while generation 8 or another letter typed finds it
    // anew. Generation 0 means that no preview has been numbered yet, so it never counts as a
    // match.
    if (choices.generation != step.generation || step.generation == 0 || choices.search != step.client_search) {
        choices.generation = step.generation;
        choices.search = step.client_search;
        choices.found = api::client_choices(*step.preview, choices.search);
    }
    return choices.found;
}

void ask_to_import(AppState& state) {
    if (state.move.import.preview && !state.busy) state.move.import.confirming = true;
}

void not_yet(AppState& state) { state.move.import.confirming = false; }

void import_confirmed(AppState& state) {
    // Cleared before the guard, so the window closes even when a running task keeps the import
    // from starting.
    state.move.import.confirming = false;
    if (state.busy || !state.move.shiftover_id || !state.connect.connection) return;
    start_step(state, TaskKind::import, std::string(api::importing_busy_text),
               [connection = state.connect.connection,
                id = *state.move.shiftover_id](const api::StepRetry& retry) -> TaskOutcome {
                   // Only success or failure matters here: Imported carries no data, and applying
                   // it moves to the Move step and asks for sending.
                   auto result = api::import_clients(*connection, id, retry);
                   if (const auto* error = api::error_of(result)) return outcome::failed_request(*error);
                   return outcome::Imported{};
               });
}

void open_zarvo_clients_page(const AppState& state) {
    if (state.connect.connection)
        platform::open_in_browser(state.connect.connection->address + "/dev-tools#/shiftover");
}

}  // namespace shiftover::app
