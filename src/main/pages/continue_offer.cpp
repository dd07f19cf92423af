#include "main/pages/pages.h"
#include "main/ui/widgets.h"

namespace shiftover::ui {

void draw_continue_offer(app::AppState&) { page_title("Connect to your ZARVO"); }

}  // namespace shiftover::ui
