#pragma once
// All that the program knows while it runs. Owned by the window's thread; background
// threads touch only the fields marked shared.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/connection.h"
#include "api/continue_offer.h"
#include "api/lists.h"
#include "api/preview.h"
#include "api/report.h"
#include "api/send_progress.h"
#include "api/sending.h"
#include "drive/types.h"
#include "main/dialogs.h"
#include "main/send_pace.h"
#include "main/task.h"
#include "net/reach_types.h"

namespace shiftover::app {

enum class Step { Connect = 0, Lists, Drive, CheckImport, Move, Finish };
inline constexpr int step_count = 6;

// The step names of the sidebar, in order.
std::string_view step_name(Step step);

// Files listed so far and account folders of a running listing.
// NB: written by the listing task's thread, read by the window each frame, under `lock`.
struct ListingProgress {
    std::mutex lock;
    std::uint64_t files = 0;
    std::uint64_t account_folders = 0;
};

struct AppState {
    Step step = Step::Connect;
    bool continuing = false;

    std::string address_text;
    std::string code_text;
    std::shared_ptr<const api::Connection> connection;
    std::optional<std::pair<std::string, std::string>> connected_as;  // firm, person
    std::optional<api::ShiftoverSummary> pending_shiftover;
    std::optional<std::int64_t> shiftover_id;
    std::vector<api::ListFile> lists;

    std::vector<drive::DriveCandidate> drive_candidates;
    std::string drive_folder;
    // The folder last put into `drive_folder` by the program itself (see drive_folder_path).
    std::optional<std::filesystem::path> drive_folder_found;
    bool list_anyway = false;
    // The page message says that no folder in the chosen one looks like TaxDome's: the Drive
    // page offers "List it anyway" under it.
    bool list_anyway_offered = false;
    std::shared_ptr<const drive::ListingResult> drive_listing;
    // Changes whenever a listing finishes, like `preview_generation`.
    std::uint64_t listing_generation = 0;
    std::shared_ptr<ListingProgress> listing_progress = std::make_shared<ListingProgress>();
    std::shared_ptr<std::atomic<bool>> listing_stop = std::make_shared<std::atomic<bool>>(false);

    std::optional<api::Preview> preview;
    // Changes whenever `preview` is replaced (unique across the run), so that what the page
    // derives from a preview is worked out once per preview, not once per frame.
    std::uint64_t preview_generation = 0;
    std::string client_search;
    bool import_confirming = false;

    std::shared_ptr<api::SendProgress> send_progress = std::make_shared<api::SendProgress>();
    // The pace shown under the Move page's bar, and the clock it is measured by (tests
    // pass their own).
    SendPace send_pace;
    std::function<PaceClock::time_point()> clock = [] { return PaceClock::now(); };
    // How the sending runs wait and where they keep copies: the system's own unless a test
    // gives others.
    api::SendEnvironment send_environment;
    // How the steps before and after sending wait to try a request again, and the clock their
    // waits are shown by: the system's own unless a test gives others.
    api::StepTime step_time;
    // The upload speed chosen on the Move page, shared with every run: kept while the program
    // runs; each start begins leaving room for the office. A run whose environment brings a
    // pace of its own uses that one instead.
    std::shared_ptr<api::UploadPace> upload_pace = std::make_shared<api::UploadPace>(api::UploadSpeed{});
    // The limit's field as typed, and whether it holds no speed (the limit before it holds).
    std::string upload_limit_text = "20";
    bool upload_limit_invalid = false;
    std::optional<api::CheckAnswer> check_answer;
    // The check page's "Show them" lines, made with `check_answer` off this thread.
    std::vector<std::string> missing_lines;
    std::optional<api::FinishAnswer> finish_answer;
    bool accept_refused = false;
    std::optional<std::string> report_saved_to;

    std::optional<BusyTask> busy;
    std::optional<std::string> page_message;
    // The page message says that ZARVO refused the app's key: it offers "Connect again".
    bool key_refused = false;
    // The report of the last connect that found no way to the server, until the next task ends.
    std::optional<net::ReachReport> reach_report;
    std::optional<std::uintptr_t> logo;  // texture handle, made on the first frame

    // The file or folder dialog while it is open.
    std::shared_ptr<DialogSlot> dialog;
    // Lists chosen or dropped while a task ran: added as soon as none runs.
    std::vector<std::string> lists_waiting;
};

// Builds the state and runs the search for TaxDome Drive, so that the Drive page finds
// its folder field filled in.
AppState construct();
// The same with the candidates given (tests, and a search already made).
AppState construct_with(std::vector<drive::DriveCandidate> candidates);

// Changes the state for a finished task. Runs on the window's thread.
void apply_outcome(AppState& state, TaskOutcome outcome);

// How a step's row in the sidebar looks.
enum class RowLook { done, current, later };
RowLook row_look(Step row, Step current);

// A task, a sending run or a dialog is in progress: the window must draw again without input
// (see FramePacer).
bool work_in_progress(const AppState& state);

// Files dropped on the window go to the lists step only; while a task runs they wait for it.
bool accepts_dropped_files(const AppState& state);

}  // namespace shiftover::app
