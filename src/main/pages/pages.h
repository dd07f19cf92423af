#pragma once
// One function per page, drawn inside the page area by the frame.
#include "move/state.h"

namespace shiftover::ui {

void draw_connect_page(app::AppState& state);
void draw_continue_offer(app::AppState& state);
void draw_lists_page(app::AppState& state);
void draw_drive_page(app::AppState& state);
void draw_check_import_page(app::AppState& state);
void draw_move_page(app::AppState& state);
void draw_finish_page(app::AppState& state);
// The support row under the page after a connect that found no way.
void draw_support_row(app::AppState& state);

}  // namespace shiftover::ui
