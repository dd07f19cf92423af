#include "main/pages/pages.h"
#include "main/ui/widgets.h"

namespace shiftover::ui {

void draw_drive_page(app::AppState&) { page_title("TaxDome Drive"); }

}  // namespace shiftover::ui
