/*
 * Turns the folder named by the Drive page's text into a listing, and uploads that listing when
 * the move already has a shiftover id. A press checks the folder on the caller's thread; the walk
 * through the files and the upload run in a task that works on copies and hands its result back as
 * an outcome, without touching the state. Page and task share two things by pointer: the progress
 * counts, under their lock, and the atomic stop flag.
 */
#include "move/drive_step.h"

#include <filesystem>
#include <system_error>

#include "api/format.h"
#include "api/listing.h"
#include "drive/listing.h"
#include "platform/path_text.h"
#include "platform/plain_text.h"

namespace shiftover::app {
namespace {

constexpr std::string_view listing_stopped_message = "Listing was stopped. List the files again when you are ready.";

std::string client_folder_message(const std::string& folder) {
    return folder +
           " is one client's folder: it holds \"Private\" and TaxDome's other folders. Choose the "
           "folder above it, the one that holds a folder for each client.";
}

std::string not_recognised_message(const std::string& folder) {
    return "No folder in " + folder +
           " looks like a TaxDome client folder (with \"Private\", \"Firm docs shared with client\" "
           "or \"Client uploaded documents\" in it). Check that this is TaxDome Drive or its copy. "
           "If you are sure, tick \"List it anyway\" and try again.";
}

struct ListingInput {
    // Empty while the move has no shiftover yet: the listing is then kept on this computer and
    // nothing is uploaded.
    std::optional<std::int64_t> shiftover_id;
    std::filesystem::path folder;
    std::string shown;  // the folder as the page shows it
    std::string name;
    std::shared_ptr<ListingProgress> progress;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<const api::Connection> connection;
};

// Runs in the listing task: checks the folder, walks it, uploads if there is an id, and returns
// the first failure met. It reads its input and the shared progress and stop flag, not the state.
TaskOutcome run_listing(const ListingInput& in, const api::StepRetry& retry) {
    // With an error code, a folder that cannot be read counts as not being one, instead of
    // throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(in.folder, ec)) {
        return outcome::Failed{in.shown + " is not a folder on this computer."};
    }
    auto progress = in.progress;
    auto listing = std::make_shared<drive::DriveListing>(
        drive::list_drive(in.folder, *in.stop, [progress](std::uint64_t files, std::uint64_t folders) {
            std::lock_guard lock(progress->lock);
            progress->files = files;
            progress->account_folders = folders;
        }));
    // Asked before the test for no files: a listing stopped before its first file would otherwise
    // be reported as an empty folder.
    if (in.stop->load()) return outcome::Failed{std::string(listing_stopped_message)};
    if (listing->files.empty()) {
        return outcome::Failed{
            "No files were found in that folder. Check that it is TaxDome Drive, "
            "and that the TaxDome app is signed in."};
    }
    auto result = std::make_shared<drive::ListingResult>();
    // Also when continuing: the drive changes while a move lasts (files deleted or renamed),
    // and ZARVO compares with the listing it holds.
    if (in.shiftover_id) {
        auto answer = api::put_listing(*in.connection, *in.shiftover_id, listing, in.name, retry);
        if (const auto* error = api::error_of(answer)) {
            // "Stop" pressed while the upload waited to be tried again.
            if (in.stop->load()) return outcome::Failed{std::string(listing_stopped_message)};
            return outcome::failed_request(*error);
        }
        result->answer = std::get<api::ListingAnswer>(std::move(answer));
    }
    // Moved out after the upload, which reads the same listing through the shared pointer.
    result->listing = std::move(*listing);
    return outcome::ListingDone{std::move(result)};
}

}  // namespace

bool listing_running(const AppState& state) { return state.busy && state.busy->kind == TaskKind::listing; }

bool offers_list_anyway(const AppState& state) {
    return state.drive.list_anyway_offered && state.page_message && !listing_running(state);
}

bool can_list(const AppState& state) { return !state.busy && !platform::trim(state.drive.text).empty(); }

// Compares the trimmed text with the displayed form of the found folder first, then of each
// candidate, and returns the stored path on a match. Once the user edits the text so that it
// matches none of them, the text itself is converted.
std::filesystem::path drive_folder_path(const AppState& state) {
    const std::string_view text = platform::trim(state.drive.text);
    if (state.drive.found && platform::path_display(*state.drive.found) == text) return *state.drive.found;
    for (const auto& candidate : state.drive.candidates)
        if (platform::path_display(candidate.path) == text) return candidate.path;
    return platform::path_from_utf8(text);
}

// Climbs from the named folder to the first one that exists. For /data/drive/2024 with only /data
// present it tries 2024, then drive, and returns /data.
std::optional<std::filesystem::path> drive_chooser_start(const std::filesystem::path& named) {
    if (named.empty() || !named.is_absolute()) return std::nullopt;
    std::filesystem::path at = named.lexically_normal();
    // "/data/drive/" has no file name, and its parent is "/data/drive", the same folder without
    // the separator. A bare root has no relative part and is left as it is.
    if (!at.has_filename() && at.has_relative_path()) at = at.parent_path();  // a trailing separator
    for (;;) {
        std::error_code ec;
        if (std::filesystem::is_directory(at, ec)) return at;
        std::filesystem::path up = at.parent_path();
        // The parent of a root is the root itself; without this test the loop would not end when
        // the root is missing too, such as an unplugged drive.
        if (up.empty() || up == at) return std::nullopt;
        at = std::move(up);
    }
}

void choose_drive_candidate(AppState& state, std::size_t index) {
    if (index < state.drive.candidates.size())
        state.drive.text = platform::path_display(state.drive.candidates[index].path);
}

// Sets the flag and returns at once; the page stays busy until the task has noticed it and its
// outcome has been applied.
void stop_listing(AppState& state) { state.drive.stop->store(true); }

// Reads both numbers under one lock, so that they belong to the same progress report.
std::pair<std::uint64_t, std::uint64_t> listing_counts(const AppState& state) {
    std::lock_guard lock(state.drive.progress->lock);
    return {state.drive.progress->files, state.drive.progress->account_folders};
}

// Text and path are set together: `drive_folder_path` returns the stored path while the text still
// equals its displayed form.
void show_drive_folder(AppState& state, const std::filesystem::path& folder) {
    state.drive.text = platform::path_display(folder);
    state.drive.found = folder;
}

// Four results are possible: a single client's folder is refused, even with "List it anyway"
// ticked; a drive found further down replaces the folder in the text and is listed; a folder that
// looks right, or is forced by the tick, is listed as it stands; anything else gets a message and
// the offer to force it.
void list_pressed(AppState& state) {
    if (!can_list(state)) return;
    state.page_message.reset();
    state.drive.list_anyway_offered = false;
    const std::string shown(platform::trim(state.drive.text));
    const std::filesystem::path folder = drive_folder_path(state);
    const auto check = drive::check_folder(folder);
    if (std::holds_alternative<drive::ClientFolder>(check)) {
        state.page_message = client_folder_message(shown);
    } else if (const auto* below = std::get_if<drive::DriveBelow>(&check)) {
        show_drive_folder(state, below->path);
        start_listing(state, below->path);
    } else if (std::holds_alternative<drive::LooksLikeDrive>(check) || state.drive.list_anyway) {
        start_listing(state, folder);
    } else {
        state.page_message = not_recognised_message(shown);
        state.drive.list_anyway_offered = true;
    }
}

// Does not ask whether a task runs; `list_pressed` has done so through `can_list`. The flag and
// counts reset here are shared with the task, so they must be reset before it starts.
void start_listing(AppState& state, const std::filesystem::path& folder) {
    // Clears a stop left from an earlier listing, which would end this one straight away.
    state.drive.stop->store(false);
    {
        // A new listing starts its progress line from nothing.
        std::lock_guard lock(state.drive.progress->lock);
        state.drive.progress->files = 0;
        state.drive.progress->account_folders = 0;
    }
    const std::string shown = platform::path_display(folder);
    ListingInput in{
        state.move.shiftover_id, folder, shown, api::listing_name(shown), state.drive.progress, state.drive.stop,
        state.connect.connection};
    // The old listing goes before the new one is there, so `can_leave_drive` stays false if the
    // new one fails or is stopped.
    state.move.drive.listing.reset();
    // A copy of the pointer, so that the stop test passed to `start_step` does not reach into the
    // state.
    auto stop = state.drive.stop;
    start_step(
        state, TaskKind::listing, listing_busy_text,
        [in = std::move(in)](const api::StepRetry& retry) { return run_listing(in, retry); },
        [stop] { return stop->load(); });
}

std::string listing_progress_text(std::uint64_t files, std::uint64_t account_folders) {
    return api::counted(files, "file", "files") + " so far, in " +
           api::counted(account_folders, "account folder", "account folders") + "…";
}

std::string notes_heading(std::size_t notes) {
    return api::counted(static_cast<std::uint64_t>(notes), "thing could not be listed", "things could not be listed");
}

std::string listing_total_size(const drive::DriveListing& listing) {
    std::uint64_t total = 0;
    for (const auto& file : listing.files) total += file.size;
    return api::format_size(total);
}

bool can_leave_drive(const AppState& state) {
    // Not while "Choose…" is open: its answer belongs to this page.
    return !state.busy && !dialog_open(state) && state.move.drive.listing &&
           !state.move.drive.listing->listing.files.empty();
}

}  // namespace shiftover::app
