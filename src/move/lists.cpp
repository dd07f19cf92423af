/*
 * Sends export files to ZARVO and takes them off again, one task at a time. Files chosen while a
 * task runs wait in the state, and a call once a frame adds them when nothing is busy. The tasks
 * return the list files read from the service's record, so the page shows what is held there and
 * not what was asked for.
 */
#include "move/lists.h"

#include <filesystem>

#include "api/format.h"
#include "api/lists.h"
#include "move/dialogs.h"
#include "platform/path_text.h"

namespace shiftover::app {

void add_lists(AppState& state, const std::vector<std::string>& paths) {
    if (!state.connect.connection || paths.empty()) return;
    std::vector<std::filesystem::path> files;
    files.reserve(paths.size());
    for (const auto& p : paths) {
        // Empty paths are skipped; if none is left, no task starts.
        if (!p.empty()) files.push_back(platform::path_from_utf8(p));
    }
    if (files.empty()) return;
    start_step(state, TaskKind::add_lists, std::string(api::adding_lists_busy_text),
               [connection = state.connect.connection, id = state.move.shiftover_id,
                files = std::move(files)](const api::StepRetry& retry) -> TaskOutcome {
                   auto result = api::add_lists(*connection, id, files, retry);
                   if (auto* added = std::get_if<api::ListsAdded>(&result)) {
                       // The empty last member means no message: all went well. The failure branch
                       // below fills it, so one outcome can carry both the files that arrived and
                       // the reason the rest did not.
                       return outcome::ListsChanged{added->id, api::read_list_files(added->record), {}};
                   }
                   auto& failed = std::get<api::ListsFailed>(result);
                   if (failed.id) {
                       // Keep the shiftover, made by this task or not, so that the next add
                       // does not start a second one; show the files that did arrive.
                       std::optional<std::vector<api::ListFile>> arrived;
                       // Stays unset without a record, which is different from a record that holds
                       // no files.
                       if (failed.record) arrived = api::read_list_files(*failed.record);
                       return outcome::ListsChanged{*failed.id, std::move(arrived), std::move(failed.message)};
                   }
                   return outcome::Failed{std::move(failed.message)};
               });
}

bool can_leave_lists(const AppState& state) {
    // Not while files being chosen or waiting may still change the lists.
    if (state.busy || dialog_open(state) || !state.move.lists.waiting.empty()) return false;
    return api::has_accounts_list(state.move.lists.files);
}

void leave_lists(AppState& state) {
    if (can_leave_lists(state)) state.step = Step::Drive;
}

void lists_chosen(AppState& state, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // Appended behind files already waiting, so the order of choosing is kept.
    if (state.busy) {
        state.move.lists.waiting.insert(state.move.lists.waiting.end(), paths.begin(), paths.end());
        return;
    }
    add_lists(state, paths);
}

void add_waiting_lists(AppState& state) {
    if (state.busy || state.move.lists.waiting.empty()) return;
    // The queue is emptied before the task starts; otherwise the next idle frame would add the
    // same files again.
    std::vector<std::string> paths = std::move(state.move.lists.waiting);
    state.move.lists.waiting.clear();
    add_lists(state, paths);
}

std::string waiting_lists_text(std::size_t count) {
    // The verb goes with the count: 1 gives "1 chosen file is added…".
    return api::counted(static_cast<std::uint64_t>(count), "chosen file is", "chosen files are") +
           " added as soon as the current step has finished.";
}

// The file is not taken out of the state here; it stays on the page until the outcome brings the
// new list, so a failed request leaves the lists as they were.
void remove_list(AppState& state, std::int64_t file_id) {
    if (!state.connect.connection || !state.move.shiftover_id) return;
    start_step(state, TaskKind::remove_list, std::string(api::removing_busy_text),
               [connection = state.connect.connection, id = *state.move.shiftover_id,
                file_id](const api::StepRetry& retry) -> TaskOutcome {
                   auto result = api::remove_list_file(*connection, id, file_id, retry);
                   if (const auto* error = api::error_of(result)) return outcome::failed_request(*error);
                   return outcome::ShiftoverLoaded{api::read_list_files(std::get<nlohmann::json>(result))};
               });
}

}  // namespace shiftover::app
