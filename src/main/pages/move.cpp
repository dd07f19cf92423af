#include "main/pages/pages.h"
#include "main/ui/widgets.h"

namespace shiftover::ui {

void draw_move_page(app::AppState&) { page_title("Moving the documents"); }

}  // namespace shiftover::ui
