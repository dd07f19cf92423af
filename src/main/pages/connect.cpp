#include <imgui.h>

#include "main/connect.h"
#include "main/pages/pages.h"
#include "main/ui/widgets.h"

namespace shiftover::ui {
namespace {

const char* clipboard_text() {
    const char* text = ImGui::GetClipboardText();
    return text != nullptr ? text : "";
}

// A one-line field with the context menu holding "Paste".
bool connect_field(app::AppState& state, const char* id, std::string& value, const char* hint) {
    const bool changed = input_text(id, value, hint, 380);
    if (ImGui::BeginPopupContextItem(id)) {
        if (ImGui::MenuItem("Paste")) app::paste(state, clipboard_text());
        record(Drawn::Kind::button, "Paste", default_text_colour(), FontRole::body, true);
        ImGui::EndPopup();
    }
    return changed;
}

}  // namespace

void draw_connect_page(app::AppState& state) {
    page_title("Connect to your ZARVO");
    space(4);
    text_wrapped("This app brings your clients and every file in TaxDome Drive into ZARVO. You can "
                 "run it as often as you like: it never adds anything twice.");
    space(10);
    callout(Tone::accent,
            "In ZARVO, open Firm Settings, then Shiftover, and click \"Connect the Shiftover app\". "
            "Click \"Copy both\" there, then click \"Paste from ZARVO\" here. The code works once, "
            "for 15 minutes.");
    space(12);
    if (button("Paste from ZARVO", !state.busy)) app::paste(state, clipboard_text());
    space(12);

    bool changed = false;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(pt(6), pt(6)));
    if (ImGui::BeginTable("connect", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        text("ZARVO address");
        ImGui::TableNextColumn();
        changed |= connect_field(state, "##address", state.address_text, "https://zarvo.yourfirm.com");
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        text("Connection code");
        ImGui::TableNextColumn();
        changed |= connect_field(state, "##code", state.code_text, "ABCD-EFGH-JKLM-NPQR");
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    if (changed) app::fields_changed(state);

    space(16);
    if (primary_button("Connect", app::can_connect(state))) app::connect_pressed(state);
}

}  // namespace shiftover::ui
