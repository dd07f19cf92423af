/*
 * Draws two buttons side by side that pass on a connect's reach report, by email or by clipboard.
 */
#include <imgui.h>

#include "main/pages/pages.h"
#include "main/ui/widgets.h"
#include "move/connect.h"
#include "net/diagnosis.h"

namespace shiftover::ui {

void draw_support_row(app::AppState& state) {
    // The report must be set before this row is drawn: it is read here unchecked.
    const net::ReachReport report = *state.connect.reach_report;
    if (primary_button("Email Tallowick Support", true)) {
        if (const auto clipboard = app::email_support(state)) ImGui::SetClipboardText(clipboard->c_str());
    }
    same_line(12);
    if (row_button("Copy the details")) ImGui::SetClipboardText(net::support_details(report).c_str());
}

}  // namespace shiftover::ui
