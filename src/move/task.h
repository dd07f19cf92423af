#pragma once
// Background tasks: slow work leaves the thread that owns the move's state (the window's, or
// the bench's) and hands back one outcome.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/client.h"
#include "api/connection.h"
#include "api/continue_offer.h"
#include "api/lists.h"
#include "api/preview.h"
#include "api/report.h"
#include "api/step_retry.h"
#include "drive/types.h"
#include "net/reach_types.h"

namespace shiftover::app {

struct AppState;

namespace outcome {
// `key_refused`: ZARVO no longer accepts the app's key (401 or 403), so the message offers
// the way back to Connect. `reach_report`: the connect task found no way to the server.
struct Failed {
    std::string text;
    bool key_refused = false;
    std::optional<net::ReachReport> reach_report{};
};
// A request that failed, as the window shows it.
inline Failed failed_request(const api::ApiError& error) {
    return Failed{error.message, error.status == 401 || error.status == 403};
}
struct Connected {
    std::shared_ptr<const api::Connection> connection;
    std::string firm;
    std::string person;
    std::vector<api::ShiftoverSummary> shiftovers;
};
// `failures` holds the lines of files that did not arrive while others did: the
// shiftover and the rows the server returned are kept, and the lines are shown. Without
// `files` (the shiftover was made but not one answer came back) the rows stay as they were.
struct ListsChanged {
    std::int64_t id = 0;
    std::optional<std::vector<api::ListFile>> files;
    std::optional<std::string> failures;
};
// The list files of the shiftover record read.
struct ShiftoverLoaded {
    std::vector<api::ListFile> files;
};
struct ListingDone {
    std::shared_ptr<const drive::ListingResult> result;
};
struct PreviewReady {
    api::Preview preview;
};
struct Imported {};
// The sending run has ended with every file handled: noticed by the core's tick, not by a task.
struct RunEnded {};
// `missing_lines`: the check page's list of missing files with their notes, made with the answer.
struct ReportReady {
    api::CheckAnswer answer;
    std::vector<std::string> missing_lines;
};
struct Finished {
    api::FinishAnswer answer;
};
struct ReportSaved {
    std::string path;
};  // as the system shows it
}  // namespace outcome

using TaskOutcome = std::variant<outcome::Failed, outcome::Connected, outcome::ListsChanged, outcome::ShiftoverLoaded,
                                 outcome::ListingDone, outcome::PreviewReady, outcome::Imported, outcome::RunEnded,
                                 outcome::ReportReady, outcome::Finished, outcome::ReportSaved>;

// Shared by one task's thread and the thread that owns the state.
// NB: `outcome` is guarded by `lock`, held only to store or take it; `ended` is set by the
// task's thread after it has stored its outcome (or failed to produce one).
struct OutcomeSlot {
    std::mutex lock;
    std::optional<TaskOutcome> outcome;
    std::atomic<bool> ended{false};
    // The task waits to try a request again (api/step_retry.h): what failed, and when it is
    // tried again; nothing until its first wait.
    // NB: written by the task's thread, read by the window each frame, under `wait_lock`.
    std::mutex wait_lock;
    std::optional<api::StepWait> waiting;
    // The user stopped waiting, or another task took this one's place: the task ends with the
    // failure it was waiting out. Set by the window, read by the task's thread.
    std::atomic<bool> stop{false};
};

// Which task is awaited: pages tell their own task by it, never by its busy text.
enum class TaskKind : std::uint8_t {
    connect,
    open_shiftover,
    add_lists,
    remove_list,
    listing,
    preview,
    save_choice,
    import,
    check,
    finish,
    save_report,
    other,  // a task of a test or a tool
};

struct BusyTask {
    std::string text;  // the busy text, shown as it is
    std::shared_ptr<OutcomeSlot> slot;
    TaskKind kind = TaskKind::other;
};

// Shown when a task's thread ended without handing back an outcome.
std::string task_vanished_text();

// Starts `work` on a new thread and holds it as the awaited task, replacing any task held
// before (whose outcome then lands where nobody reads it, and whose waits end). Never waits
// for the thread. A thread that cannot be started stops the program with "failed to spawn
// thread".
void start_task(AppState& state, TaskKind kind, std::string busy_text, std::function<TaskOutcome()> work);

// The same for a step whose requests wait out a failure: `work` is given how, waiting by the
// state's environment, telling its waits to the window, and stopped by `stop_waiting`, by a
// task started in its place, or once `also_stopped` holds (called on the task's thread).
void start_step(AppState& state, TaskKind kind, std::string busy_text,
                std::function<TaskOutcome(const api::StepRetry&)> work, std::function<bool()> also_stopped = {});

inline constexpr std::string_view stop_waiting_label = "Stop trying";
inline constexpr std::string_view stopping_text = "Stopping\u2026";

// The line under the busy row while the task waits to try again ("ZARVO did not answer. Trying
// again in 12 s…"; "Stopping…" once the user stopped it), or nothing.
std::optional<std::string> busy_wait_line(const AppState& state);
// "Stop trying" is offered: the task waits to try again, and it was not stopped yet.
bool offers_stop_waiting(const AppState& state);
// The task ends with the failure it was waiting out, as soon as it is not in the middle of a
// request.
void stop_waiting(AppState& state);

// The outcome of the awaited task once it has ended (a task whose thread vanished ends with
// a failure that says so); nothing while it runs. The core's tick applies it (core.h).
std::optional<TaskOutcome> take_task_outcome(AppState& state);

}  // namespace shiftover::app
