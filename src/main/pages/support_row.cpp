#include "main/pages/pages.h"
#include "main/ui/widgets.h"

namespace shiftover::ui {

void draw_support_row(app::AppState&) {
    primary_button("Email Tallowick Support", true);
    same_line();
    button("Copy the details");
}

}  // namespace shiftover::ui
