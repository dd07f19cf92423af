#pragma once
// All that the wizard knows of a move while it runs, step by step. Owned by the thread that
// drives the move; background threads touch only the records marked shared.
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
#include "move/dialogs.h"
#include "move/environment.h"
#include "move/send_pace.h"
#include "move/task.h"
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

// The Connect step: the fields, the connection made and what it found on the way.
struct ConnectStep {
    std::string address_text;
    std::string code_text;
    // The connection in use; kept by "Connect again" until a new one replaces it.
    std::shared_ptr<const api::Connection> connection;
    std::optional<std::pair<std::string, std::string>> connected_as;  // firm, person
    // The report of the last connect that found no way to the server, until the next task ends.
    std::optional<net::ReachReport> reach_report;
    // The whole copied text was typed into one field and filled both in the last frame: the
    // field being typed into shows its part from the next frame on.
    bool fields_spread = false;
};

// The TaxDome Drive page's choice of folder and the listing task's shared record: what the
// page shows, kept from one move to the next.
struct DriveFolder {
    std::vector<drive::DriveCandidate> candidates;
    std::string text;
    // The folder last put into `text` by the program itself (see drive_folder_path).
    std::optional<std::filesystem::path> found;
    bool list_anyway = false;
    // The page message says that no folder in the chosen one looks like TaxDome's: the Drive
    // page offers "List it anyway" under it.
    bool list_anyway_offered = false;
    std::shared_ptr<ListingProgress> progress = std::make_shared<ListingProgress>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// The lists step: the shiftover's list files as the server holds them, and files chosen or
// dropped while a task ran, added as soon as none runs.
struct ListsStep {
    std::vector<api::ListFile> files;
    std::vector<std::string> waiting;
};

// The listing of TaxDome Drive this move sends from.
struct DriveStep {
    std::shared_ptr<const drive::ListingResult> listing;
    // Changes whenever a listing finishes (unique across the program's run), so that what is
    // derived from a listing is worked out once per listing.
    std::uint64_t generation = 0;
    // The listing whose figures the page last scrolled into view.
    std::uint64_t shown_generation = 0;
};

// The clients a folder may be given to, found once per preview and search text: the search
// compares every client's name, and the preview may name thousands.
struct ChoicesView {
    std::uint64_t generation = 0;
    std::string search;
    std::vector<api::ClientChoice> found;
};

// The Check and import step.
struct ImportStep {
    std::optional<api::Preview> preview;
    // Changes whenever `preview` is replaced, like `DriveStep::generation`.
    std::uint64_t generation = 0;
    std::string client_search;
    // "Import now?" is open.
    bool confirming = false;
    ChoicesView choices;
};

// The check after a run, finishing, and the report.
struct CheckStep {
    std::optional<api::CheckAnswer> answer;
    // The check page's "Show them" lines, made with `answer` off this thread.
    std::vector<std::string> missing_lines;
    std::optional<api::FinishAnswer> finish_answer;
    bool accept_refused = false;
    std::optional<std::string> report_saved_to;
};

// What this program knows of one move, step by step. "Connect again" lets all of it go at
// once: the server's record says where the move stands, and the offer to continue picks it up.
struct MoveSteps {
    std::optional<std::int64_t> shiftover_id;
    // The unfinished shiftover offered for continuing, while the offer is shown.
    std::optional<api::ShiftoverSummary> pending_shiftover;
    // The move continues a shiftover whose clients were imported: the next listing is sent
    // at once.
    bool continuing = false;
    ListsStep lists;
    DriveStep drive;
    ImportStep import;
    CheckStep check;
};

// The sending run: its shared record, the time left worked out from it, and the upload speed
// chosen on the Move page.
struct RunStep {
    std::shared_ptr<api::SendProgress> progress = std::make_shared<api::SendProgress>();
    // The line under the Move page's bar, fed by the core's tick.
    SendPace time_left;
    // The upload speed chosen on the Move page, shared with every run: kept while the program
    // runs; each start begins leaving room for the office. A run whose environment brings a
    // pace of its own uses that one instead.
    std::shared_ptr<api::UploadPace> upload_pace = std::make_shared<api::UploadPace>(api::UploadSpeed{});
    // The limit's field as typed, and whether it holds no speed (the limit before it holds).
    std::string limit_text = "20";
    bool limit_invalid = false;
};

// All that the wizard knows while it runs. Owned by the thread that drives the move (the
// window's, or the bench's); background threads touch only the records marked shared.
struct AppState {
    Step step = Step::Connect;
    ConnectStep connect;
    DriveFolder drive;
    MoveSteps move;
    RunStep run;
    // The time and the world the move runs in: the system's own unless a test gives another.
    Environment env;

    std::optional<BusyTask> busy;
    std::optional<std::string> page_message;
    // The page message says that ZARVO refused the app's key: it offers "Connect again".
    bool key_refused = false;
    // The file or folder dialog while it is open.
    std::shared_ptr<DialogSlot> dialog;

    // The window's own: the logo's texture handle, made on the first frame, and the step whose
    // page was last shown (each page opens at its top).
    std::optional<std::uintptr_t> logo;
    std::optional<Step> shown_step;
};

// Builds the state and runs the search for TaxDome Drive, so that the Drive page finds
// its folder field filled in.
AppState construct(Environment env = {});
// The same with the candidates given (tests, and a search already made).
AppState construct_with(std::vector<drive::DriveCandidate> candidates, Environment env = {});

// How a step's row in the sidebar looks.
enum class RowLook { done, current, later };
RowLook row_look(Step row, Step current);

// A task, a sending run or a dialog is in progress: the window must draw again without input
// (see FramePacer).
bool work_in_progress(const AppState& state);

// Files dropped on the window go to the lists step only; while a task runs they wait for it.
bool accepts_dropped_files(const AppState& state);

}  // namespace shiftover::app
