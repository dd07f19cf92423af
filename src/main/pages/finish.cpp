#include "main/pages/pages.h"
#include "main/ui/widgets.h"

namespace shiftover::ui {

void draw_finish_page(app::AppState& state) {
    page_title(state.finish_answer ? "Your shiftover is finished" : "Check that everything is there");
}

}  // namespace shiftover::ui
