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

// NB: `answer` is written once by the dialog's thread and taken by the window, under `lock`.
struct DialogSlot {
    DialogPurpose purpose = DialogPurpose::add_lists;
    std::mutex lock;
    std::optional<platform::DialogAnswer> answer;
};

inline constexpr const char* no_file_dialog_message =
    "The file dialog could not be opened on this computer. Drag the files onto this window "
    "instead.";
inline constexpr const char* no_folder_dialog_message =
    "The folder dialog could not be opened on this computer. Type the folder's path instead.";

// "Add files…": the dialog "Add the lists TaxDome sent" with the filter "TaxDome lists".
void open_list_dialog(AppState& state);
// "Choose…": the folder picker "Choose TaxDome Drive".
void open_drive_dialog(AppState& state);
bool dialog_open(const AppState& state);
// Once per frame: acts on a dialog that has closed.
void poll_dialog(AppState& state);

}  // namespace shiftover::app
