#include "main/pages/pages.h"
#include "main/ui/widgets.h"

namespace shiftover::ui {

void draw_check_import_page(app::AppState&) { page_title("Check and import"); }

}  // namespace shiftover::ui
