/*
 * Carries a move through its end: checking what arrived, sending or listing again, finishing, and
 * saving a report. The check, the finish and the report run as tasks that capture what they need
 * by value and hand back a TaskOutcome, so their closures never touch AppState. A held
 * check_answer is what permits finishing; sending or listing again drops it, so finishing then
 * waits for a new one. While state.busy is set, none of these actions starts.
 */
#include "main/finish.h"

#include "api/report.h"
#include "api/report_file.h"
#include "main/drive_step.h"
#include "main/sending.h"
#include "platform/browser.h"
#include "platform/path_text.h"

namespace shiftover::app {

void start_check(AppState& state) {
    adopt_way_found(state);
    if (state.busy || !state.shiftover_id || !state.connection) return;
    start_step(state, TaskKind::check, std::string(api::comparing_busy_text),
               [connection = state.connection, id = *state.shiftover_id,
                progress = state.send_progress](const api::StepRetry& retry) -> TaskOutcome {
                   auto result = api::get_report(*connection, id, retry);
                   if (const auto* error = api::error_of(result)) return outcome::failed_request(*error);
                   api::CheckAnswer answer = std::get<api::CheckAnswer>(std::move(result));
                   // The notes of the last run are looked up here, off the window's thread:
                   // a run may have a million outcomes.
                   auto lines = api::missing_lines(answer, progress->results_snapshot());
                   // The lines are worked out from the answer, so they must be built before it is
                   // moved away.
                   return outcome::ReportReady{std::move(answer), std::move(lines)};
               });
}

bool should_check_automatically(const AppState& state) {
    const auto& p = *state.send_progress;
    if (p.running.load()) return false;
    const std::uint64_t total = p.total.load();
    // A total of 0 is treated as 1, so a run that has counted nothing (0 of 0) does not pass as
    // complete; with a total of 5, done must reach 5.
    if (p.done.load() < (total == 0 ? 1 : total)) return false;
    // An answer already held keeps the check from starting again on every frame.
    if (state.check_answer || state.busy || state.page_message) return false;
    return !state.send_progress->fatal_copy().has_value();
}

void send_again(AppState& state) {
    if (state.busy || state.send_progress->running.load()) return;
    state.check_answer.reset();
    start_sending(state);
}

void list_drive_again(AppState& state) {
    if (state.busy || state.send_progress->running.load() || !state.shiftover_id) return;
    state.check_answer.reset();
    state.missing_lines.clear();
    state.page_message.reset();
    state.step = Step::Drive;
    state.continuing = true;  // the listing finished there is uploaded, then sending goes on
    // The folder whose files were sent, whatever the page's text said when it was left.
    if (state.drive_listing && !state.drive_listing->listing.folder.empty())
        show_drive_folder(state, state.drive_listing->listing.folder);
}

bool can_finish(const AppState& state) {
    if (state.busy || !state.check_answer) return false;
    // With 3 files refused, finishing needs accept_refused; with none, that flag is not consulted.
    return state.check_answer->refused_count <= 0 || state.accept_refused;
}

void finish(AppState& state) {
    adopt_way_found(state);
    if (!can_finish(state) || !state.shiftover_id || !state.connection) return;
    // The acceptance is captured here, so changing it while the request runs does not alter what
    // is sent.
    start_step(state, TaskKind::finish, std::string(api::finishing_busy_text),
               [connection = state.connection, id = *state.shiftover_id,
                accept = state.accept_refused](const api::StepRetry& retry) -> TaskOutcome {
                   auto result = api::finish_shiftover(*connection, id, accept, retry);
                   if (const auto* error = api::error_of(result)) return outcome::failed_request(*error);
                   return outcome::Finished{std::get<api::FinishAnswer>(std::move(result))};
               });
}

void save_report(AppState& state) {
    if (state.busy) return;
    // Needs no connection, and a missing id is passed as 0. The places are looked up on the
    // calling thread, before the task starts.
    start_task(state, TaskKind::save_report, std::string(saving_report_busy_text),
               [progress = state.send_progress, id = state.shiftover_id.value_or(0),
                places = api::system_report_places()]() -> TaskOutcome {
                   auto saved = api::save_report(*progress, id, places);
                   if (auto* failure = std::get_if<std::string>(&saved)) return outcome::Failed{std::move(*failure)};
                   return outcome::ReportSaved{platform::path_display(std::get<api::ReportSaved>(saved).path)};
               });
}

void open_zarvo(const AppState& state) {
    if (state.connection) platform::open_in_browser(state.connection->address);
}

}  // namespace shiftover::app
