#pragma once
// The system's file and folder dialogs, run off the window's thread; their answer is
// picked up by the frame like a task's outcome.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/file_dialog.h"

namespace shiftover::app {

struct AppState;

enum class DialogPurpose { add_lists, choose_drive };

// NB: `answer` is written once by the dialog's thread and taken by the window, under `lock`;
// `late` is the window's alone.
struct DialogSlot {
    DialogPurpose purpose = DialogPurpose::add_lists;
    std::mutex lock;
    std::optional<platform::DialogAnswer> answer;
    // The page that opened the dialog was left (another step, or "Connect again") while it
    // was open: its answer is for a page that has moved on, and changes nothing.
    bool late = false;
};

inline constexpr const char* no_file_dialog_message =
    "The file dialog could not be opened on this computer. Drag the files onto this window "
    "instead.";
inline constexpr const char* no_folder_dialog_message =
    "The folder dialog could not be opened on this computer. Type the folder's path instead.";
inline constexpr const char* late_lists_message =
    "The files chosen in the dialog were not added: the TaxDome lists step had already been left. "
    "Add them again on that step if they are still needed.";
inline constexpr const char* late_drive_message =
    "The folder chosen in the dialog was not used: the TaxDome Drive step had already been left. "
    "The files are read from the folder that was listed.";

// "Add files…": the dialog "Add the lists TaxDome sent" with the filter "TaxDome lists".
void open_list_dialog(AppState& state);
// "Choose…": the folder picker "Choose TaxDome Drive".
void open_drive_dialog(AppState& state);
bool dialog_open(const AppState& state);
// Once per frame: notes that the dialog's page was left, and acts on a dialog that has closed.
void poll_dialog(AppState& state);
// The dialog's page is left other than by a step of its own (e.g. "Connect again").
void leave_dialog_page(AppState& state);

}  // namespace shiftover::app
