/*
 * Starts what follows a sending run: the check, another run, another listing, finishing and the
 * saved report. Requests and the report's writing run as tasks that capture what they need by
 * value or shared pointer, and their results come back as outcomes. The check's answer ties the
 * steps together: finishing needs one, while sending or listing again drops it, because it
 * describes a state that is about to change.
 */
#include "move/finish.h"

#include "api/report.h"
#include "api/report_file.h"
#include "move/drive_step.h"
#include "move/sending.h"
#include "platform/browser.h"
#include "platform/path_text.h"

namespace shiftover::app {

void start_check(AppState& state) {
    // Comes before the connection is read, so that the task captures the connection as it stands
    // after this call.
    adopt_way_found(state);
    if (state.busy || !state.move.shiftover_id || !state.connect.connection) return;
    start_step(state, TaskKind::check, std::string(api::comparing_busy_text),
               [connection = state.connect.connection, id = *state.move.shiftover_id,
                progress = state.run.progress](const api::StepRetry& retry) -> TaskOutcome {
                   auto result = api::get_report(*connection, id, retry);
                   if (const auto* error = api::error_of(result)) return outcome::failed_request(*error);
                   api::CheckAnswer answer = std::get<api::CheckAnswer>(std::move(result));
                   // The notes of the last run are looked up here, off the window's thread:
                   // a run may have a million outcomes.
                   auto lines = api::missing_lines(answer, progress->results_snapshot());
                   return outcome::ReportReady{std::move(answer), std::move(lines)};
               });
}

// Refuses while a run is still going, even if no task is busy, since a run and a task are tracked
// separately.
void send_again(AppState& state) {
    if (state.busy || state.run.progress->running.load()) return;
    // `run_ended_for_check` asks for no answer yet; an old one left here would keep the new run's
    // end from starting a check.
    state.move.check.answer.reset();
    start_sending(state);
}

void list_drive_again(AppState& state) {
    if (state.busy || state.run.progress->running.load() || !state.move.shiftover_id) return;
    state.move.check.answer.reset();
    state.move.check.missing_lines.clear();
    state.page_message.reset();
    state.step = Step::Drive;
    state.move.continuing = true;  // the listing finished there is uploaded, then sending goes on
    // The folder whose files were sent, whatever the page's text said when it was left.
    if (state.move.drive.listing && !state.move.drive.listing->listing.folder.empty())
        show_drive_folder(state, state.move.drive.listing->listing.folder);
}

bool can_finish(const AppState& state) {
    if (state.busy || !state.move.check.answer) return false;
    // With no refused files the answer is enough; with 3 refused, the user must have accepted them
    // first. The same choice is sent along by `finish`.
    return state.move.check.answer->refused_count <= 0 || state.move.check.accept_refused;
}

void finish(AppState& state) {
    adopt_way_found(state);
    if (!can_finish(state) || !state.move.shiftover_id || !state.connect.connection) return;
    start_step(state, TaskKind::finish, std::string(api::finishing_busy_text),
               [connection = state.connect.connection, id = *state.move.shiftover_id,
                accept = state.move.check.accept_refused](const api::StepRetry& retry) -> TaskOutcome {
                   auto result = api::finish_shiftover(*connection, id, accept, retry);
                   if (const auto* error = api::error_of(result)) return outcome::failed_request(*error);
                   return outcome::Finished{std::get<api::FinishAnswer>(std::move(result))};
               });
}

void save_report(AppState& state) {
    if (state.busy) return;
    // Uses `start_task`, as writing a local file has no request to retry. Without a shiftover the
    // report is saved with id 0.
    start_task(state, TaskKind::save_report, std::string(saving_report_busy_text),
               [progress = state.run.progress, id = state.move.shiftover_id.value_or(0),
                places = api::system_report_places()]() -> TaskOutcome {
                   auto saved = api::save_report(*progress, id, places);
                   if (auto* failure = std::get_if<std::string>(&saved)) return outcome::Failed{std::move(*failure)};
                   return outcome::ReportSaved{platform::path_display(std::get<api::ReportSaved>(saved).path)};
               });
}

void open_zarvo(const AppState& state) {
    if (state.connect.connection) platform::open_in_browser(state.connect.connection->address);
}

}  // namespace shiftover::app
