#pragma once
// The TaxDome Drive step: checking the chosen folder and the listing task.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "move/state.h"

namespace shiftover::app {

inline constexpr const char* listing_busy_text = "Listing the files in TaxDome Drive…";

// The listing task is the one running.
bool listing_running(const AppState& state);

// The Drive page shows "List it anyway": the page message says that nothing in the folder
// looks like TaxDome, and no listing runs.
bool offers_list_anyway(const AppState& state);

// "List the files" may be pressed: no task runs and the folder text is not blank.
bool can_list(const AppState& state);

// "List the files" / "List the files again": checks the folder on this thread, then
// starts the listing, or says why not.
void list_pressed(AppState& state);

// The folder the Drive page's text names. While the text still shows a folder the program
// found itself (a candidate, or TaxDome Drive found below the chosen folder), that folder
// with its names as the system spells them, so that a name that is not valid text still
// leads to it; otherwise the text read as a path.
std::filesystem::path drive_folder_path(const AppState& state);

// Where the Drive page's chooser opens for the folder its text names (drive_folder_path):
// that folder when it exists, else its nearest existing parent; nothing for a blank or
// relative text, or when none of them exists. Reads the file system (a network folder may
// be slow to answer): called off the window's thread.
std::optional<std::filesystem::path> drive_chooser_start(const std::filesystem::path& named);

// A folder TaxDome Drive was found in, chosen on the Drive page (an index of `drive.candidates`).
void choose_drive_candidate(AppState& state, std::size_t index);
// "Stop" while the listing runs: it ends at its next file, and says it was stopped.
void stop_listing(AppState& state);
// The listing task's progress so far: files, and account folders.
std::pair<std::uint64_t, std::uint64_t> listing_counts(const AppState& state);

// Puts a folder the program found into the Drive page's text.
void show_drive_folder(AppState& state, const std::filesystem::path& folder);

// Starts the listing task on `folder` (already checked).
void start_listing(AppState& state, const std::filesystem::path& folder);

// "12,400 files so far, in 37 account folders…"
std::string listing_progress_text(std::uint64_t files, std::uint64_t account_folders);

// "1,234 things could not be listed"
std::string notes_heading(std::size_t notes);

// The sum of the sizes of all listed files, in decimal units.
std::string listing_total_size(const drive::DriveListing& listing);

// "Next": to Check and import, working out the import at once.
bool can_leave_drive(const AppState& state);

}  // namespace shiftover::app
