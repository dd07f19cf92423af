#pragma once
// The Check and import step: the preview, the user's choices and the import.
#include <string>
#include <vector>

#include "move/state.h"

namespace shiftover::app {

// "Next" on the Drive page: the Check and import step, working out the import at once.
void leave_drive(AppState& state);
// "Work out the import" and "Work out again".
void work_out_import(AppState& state);
// A choice on a client ("new", "skip" or a candidate's id) or a folder (a client's key or
// "skip"). Sent at once, even while another task runs, in that task's place.
void decide_client(AppState& state, const std::string& key, const std::string& value);
void decide_folder(AppState& state, const std::string& folder_id, const std::string& value);
// The clients a folder may be given to for the search typed, found once per preview and per
// search text. Only while there is a preview.
const std::vector<api::ClientChoice>& client_choices(AppState& state);
// "Import" on the page opens "Import now?"; "Not yet" (or Escape) closes it, importing nothing.
void ask_to_import(AppState& state);
void not_yet(AppState& state);
// "Import" in the window "Import now?".
void import_confirmed(AppState& state);
// The ZARVO page where clients, staff and kinds of work are kept.
void open_zarvo_clients_page(const AppState& state);

}  // namespace shiftover::app
