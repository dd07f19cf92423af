#include "main/finish.h"

#include "api/json_read.h"
#include "api/report.h"
#include "api/report_file.h"
#include "main/sending.h"
#include "platform/browser.h"
#include "platform/path_text.h"

namespace shiftover::app {

void start_check(AppState& state) {
    if (state.busy || !state.shiftover_id || !state.connection) return;
    start_task(state, std::string(api::comparing_busy_text),
               [connection = state.connection, id = *state.shiftover_id]() -> TaskOutcome {
                   auto result = api::get_report(*connection, id);
                   if (const auto* error = api::error_of(result)) return outcome::Failed{error->message};
                   return outcome::ReportReady{std::get<nlohmann::json>(std::move(result))};
               });
}

bool should_check_automatically(const AppState& state) {
    const auto& p = *state.send_progress;
    if (p.running.load()) return false;
    const std::uint64_t total = p.total.load();
    if (p.done.load() < (total == 0 ? 1 : total)) return false;
    if (state.check_answer || state.busy || state.page_message) return false;
    return !state.send_progress->fatal_copy().has_value();
}

void send_again(AppState& state) {
    if (state.busy || state.send_progress->running.load()) return;
    state.check_answer.reset();
    start_sending(state);
}

bool can_finish(const AppState& state) {
    if (state.busy || !state.check_answer) return false;
    // Only the refused count matters here; the page reads the rest once per answer.
    return api::whole_member(*state.check_answer, "refusedCount") <= 0 || state.accept_refused;
}

void finish(AppState& state) {
    if (!can_finish(state) || !state.shiftover_id || !state.connection) return;
    start_task(state, std::string(api::finishing_busy_text),
               [connection = state.connection, id = *state.shiftover_id,
                accept = state.accept_refused]() -> TaskOutcome {
                   auto result = api::finish_shiftover(*connection, id, accept);
                   if (const auto* error = api::error_of(result)) return outcome::Failed{error->message};
                   return outcome::Finished{std::get<nlohmann::json>(std::move(result))};
               });
}

void save_report(AppState& state) {
    auto saved = api::save_report(*state.send_progress, state.shiftover_id.value_or(0),
                                  api::system_report_places());
    if (auto* failure = std::get_if<std::string>(&saved)) {
        state.page_message = std::move(*failure);
        return;
    }
    state.report_saved_to = platform::path_display(std::get<api::ReportSaved>(saved).path);
}

void open_zarvo(const AppState& state) {
    if (state.connection) platform::open_in_browser(state.connection->address);
}

}  // namespace shiftover::app
