/*
 * Offers two ways to hand a connect's reach report to support: by email, or by copying its details
 * to the clipboard.
 */
#include <imgui.h>

#include "main/pages/pages.h"
#include "main/ui/widgets.h"
#include "net/diagnosis.h"
#include "net/support_mail.h"

namespace shiftover::ui {

void draw_support_row(app::AppState& state) {
    // Callers must draw this row only while reach_report holds a value.
    const net::ReachReport report = *state.reach_report;
    if (primary_button("Email Tallowick Support", true)) {
        const auto result = net::email_support(report);
        if (result.clipboard) ImGui::SetClipboardText(result.clipboard->c_str());
        if (result.page_message) state.page_message = result.page_message;
    }
    same_line(12);
    if (row_button("Copy the details")) ImGui::SetClipboardText(net::support_details(report).c_str());
}

}  // namespace shiftover::ui
