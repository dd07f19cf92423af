#include "main/pages/pages.h"
#include "main/ui/widgets.h"

namespace shiftover::ui {

void draw_lists_page(app::AppState&) { page_title("Your TaxDome lists"); }

}  // namespace shiftover::ui
