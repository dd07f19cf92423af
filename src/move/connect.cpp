/*
 * Takes the state from two typed fields to a connection, and from there into an earlier shiftover
 * or a new one. The connect task's outcome may leave a pending shiftover; continue_it and
 * start_again both use it up, the first by loading it and the second by dropping it. connect_again
 * leads back to the Connect step, emptying the move's state but leaving the old connection in
 * place.
 */
#include "move/connect.h"

#include "api/connect.h"
#include "api/connection_text.h"
#include "api/continue_offer.h"
#include "api/lists.h"
#include "net/support_mail.h"
#include "platform/plain_text.h"

namespace shiftover::app {
namespace {
api::ConnectFields fields_of(const AppState& state) { return {state.connect.address_text, state.connect.code_text}; }

}  // namespace

bool can_connect(const AppState& state) { return !state.busy && api::fields_can_connect(fields_of(state)); }

void connect_pressed(AppState& state) {
    if (!can_connect(state)) return;
    // The task needs the normalised values and not the typed ones, so they are worked out again
    // here; both are tested because the capture below dereferences them.
    const auto address = api::normalise_address(state.connect.address_text);
    const auto code = api::normalise_code(platform::trim(state.connect.code_text));
    if (!address || !code) return;
    state.page_message.reset();
    start_step(
        state, TaskKind::connect, std::string(api::connect_busy_text),
        [address = *address, code = *code, pace = state.run.upload_pace](const api::StepRetry& retry) -> TaskOutcome {
            auto result = api::connect(address, code, retry);
            if (auto* failure = std::get_if<api::ConnectFailed>(&result)) {
                // The `false` is key_refused: a connect that fails shows its message without
                // raising the offer to connect again.
                return outcome::Failed{std::move(failure->message), false, std::move(failure->report)};
            }
            // The connection in a successful result can still be empty; it is then passed on as it
            // is, since wrapping it would dereference it.
            auto& connected = std::get<api::Connected>(result);
            // Every small request on the connection tells the upload pace its round trip:
            // a run knows the line as it was before it began, also when something else
            // fills it then.
            auto connection = connected.connection ? api::telling_round_trips(*connected.connection, pace)
                                                   : std::move(connected.connection);
            return outcome::Connected{std::move(connection), std::move(connected.firm), std::move(connected.person),
                                      std::move(connected.shiftovers)};
        });
}

// The page message is overwritten along with both fields, so one left by an earlier action does
// not outlast the paste.
void paste(AppState& state, std::string_view clipboard) {
    const auto result = api::paste_connection_text(clipboard, fields_of(state));
    state.connect.address_text = result.fields.address_text;
    state.connect.code_text = result.fields.code_text;
    state.page_message = result.page_message;
}

bool fields_changed(AppState& state) {
    const auto spread = api::spread_several_words(fields_of(state));
    if (!spread) return false;
    state.connect.address_text = spread->address_text;
    state.connect.code_text = spread->code_text;
    return true;
}

// The report is there only after a failed connect that brought one, and the next outcome applied
// clears it. A message already on the page stays unless the mail step has its own.
std::optional<std::string> email_support(AppState& state) {
    if (!state.connect.reach_report) return std::nullopt;
    auto result = net::email_support(*state.connect.reach_report);
    if (result.page_message) state.page_message = std::move(result.page_message);
    return std::move(result.clipboard);
}

void continue_it(AppState& state) {
    if (!state.move.pending_shiftover || state.busy || !state.connect.connection) return;
    // Copied before the reset below, which destroys the original. With the offer gone, a second
    // press stops at the guard.
    const api::ShiftoverSummary summary = *state.move.pending_shiftover;
    state.move.pending_shiftover.reset();
    const std::int64_t id = summary.id;
    state.move.shiftover_id = id;
    // A shiftover already importing skips the lists and goes to Drive, where `continuing` makes
    // the finished listing start the sending by itself. Any other one resumes at Lists.
    state.move.continuing = api::is_importing(summary);
    state.step = state.move.continuing ? Step::Drive : Step::Lists;
    start_step(state, TaskKind::open_shiftover, std::string(api::opening_shiftover_busy_text),
               [connection = state.connect.connection, id](const api::StepRetry& retry) -> TaskOutcome {
                   // get_shiftover takes no retry of its own, unlike the calls in
                   // check_import.cpp, so retry_step wraps it.
                   auto result = api::retry_step<nlohmann::json>(retry,
                                                                 [&] { return api::get_shiftover(*connection, id); });
                   if (const auto* error = api::error_of(result)) return outcome::failed_request(*error);
                   return outcome::ShiftoverLoaded{api::read_list_files(std::get<nlohmann::json>(result))};
               });
}

bool offers_connect_again(const AppState& state) {
    return state.step != Step::Connect && state.key_refused && state.page_message.has_value();
}

// A sending run has its own flag beside `busy`, so both must be clear before connect_again may
// empty the move's state.
bool can_connect_again(const AppState& state) { return !state.busy && !state.run.progress->running.load(); }

void connect_again(AppState& state) {
    if (!can_connect_again(state)) return;
    // The refusal stays in view on the Connect page: it says that a new code is needed.
    if (!state.key_refused || !state.page_message) state.page_message = state.run.progress->fatal_copy();
    state.step = Step::Connect;
    leave_dialog_page(state);
    // Only the code is emptied; the address stays for the next try. The flag is dropped too, while
    // the message set above remains.
    state.connect.code_text.clear();
    state.key_refused = false;
    // The server's record says where the move stands: the offer to continue picks it up.
    state.move = MoveSteps{};
}

// Sets no shiftover id: one arrives with the first ListsChanged outcome.
void start_again(AppState& state) {
    state.move.pending_shiftover.reset();
    state.step = Step::Lists;
}

}  // namespace shiftover::app
