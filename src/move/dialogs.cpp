/*
 * Shows one system dialog at a time on a detached thread and acts on its answer on the thread that
 * owns the state. Both sides share a slot: the dialog's thread stores the answer under the slot's
 * lock, and the frame's poll takes it out, lets go of the slot and passes the paths on. An answer
 * whose page was left in between leaves at most a message.
 */
#include "move/dialogs.h"

#include "move/drive_step.h"
#include "move/lists.h"
#include "move/state.h"
#include "platform/detached_thread.h"

namespace shiftover::app {
namespace {

template <class Ask>
void open_dialog(AppState& state, DialogPurpose purpose, Ask ask) {
    if (state.dialog) return;
    auto slot = std::make_shared<DialogSlot>();
    slot->purpose = purpose;
    // The thread holds its own reference to the slot and none to the state, so the slot outlives a
    // state that lets go of it.
    platform::start_detached([slot, ask = std::move(ask)] {
        // Blocks for as long as the dialog is open, so the lock is taken afterwards; held here, it
        // would stall the frame in `poll_dialog`.
        platform::DialogAnswer answer = ask();
        std::lock_guard lock(slot->lock);
        slot->answer = std::move(answer);
    });
    state.dialog = std::move(slot);
}

Step page_of(DialogPurpose purpose) { return purpose == DialogPurpose::add_lists ? Step::Lists : Step::Drive; }

}  // namespace

void open_list_dialog(AppState& state) {
    open_dialog(state, DialogPurpose::add_lists, [] {
        return platform::choose_files("Add the lists TaxDome sent", "TaxDome lists", {"zip", "csv", "xlsx", "xls"},
                                      platform::downloads_folder());
    });
}

void open_drive_dialog(AppState& state) {
    open_dialog(state, DialogPurpose::choose_drive, [named = drive_folder_path(state)] {
        return platform::choose_folder("Choose TaxDome Drive", drive_chooser_start(named));
    });
}

bool dialog_open(const AppState& state) { return state.dialog != nullptr; }

void leave_dialog_page(AppState& state) {
    if (state.dialog) state.dialog->late = true;
}

void poll_dialog(AppState& state) {
    if (!state.dialog) return;
    // Once left, the page stays left for this dialog, even if the user comes back to it.
    if (state.step != page_of(state.dialog->purpose)) state.dialog->late = true;
    std::optional<platform::DialogAnswer> answer;
    {
        std::lock_guard lock(state.dialog->lock);
        answer = std::move(state.dialog->answer);
    }
    if (!answer) return;
    const DialogPurpose purpose = state.dialog->purpose;
    const bool late = state.dialog->late;
    // Both fields are copied before this, as the reset may destroy the slot.
    state.dialog.reset();
    // A message about the chooser takes the place of the one that offered "List it anyway".
    if (late) {
        if (answer->available && !answer->paths.empty()) {
            state.page_message = purpose == DialogPurpose::add_lists ? late_lists_message : late_drive_message;
            state.drive.list_anyway_offered = false;
        }
        return;
    }
    if (!answer->available) {
        state.page_message = purpose == DialogPurpose::add_lists ? no_file_dialog_message : no_folder_dialog_message;
        state.drive.list_anyway_offered = false;
        return;
    }
    if (answer->paths.empty()) return;  // cancelled
    if (purpose == DialogPurpose::add_lists) {
        lists_chosen(state, answer->paths);
    } else {
        state.drive.text = answer->paths.front();
    }
}

}  // namespace shiftover::app
