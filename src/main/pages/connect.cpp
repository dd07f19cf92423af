#include <string>

#include <imgui.h>

#include "api/connection_text.h"
#include "main/pages/pages.h"
#include "main/ui/widgets.h"
#include "move/connect.h"

namespace shiftover::ui {
namespace {

const char* clipboard_text() {
    const char* text = ImGui::GetClipboardText();
    return text != nullptr ? text : "";
}

// While it lives, Ctrl+V in a field hands the field the clipboard's text with its line breaks
// and tabs as spaces, so that the address and the code copied on two lines stay two words.
class OneLinePaste {
public:
    OneLinePaste() : io_(ImGui::GetIO()), get_(io_.GetClipboardTextFn), user_data_(io_.ClipboardUserData) {
        io_.GetClipboardTextFn = &OneLinePaste::text;
        io_.ClipboardUserData = this;
    }
    ~OneLinePaste() {
        io_.GetClipboardTextFn = get_;
        io_.ClipboardUserData = user_data_;
    }
    OneLinePaste(const OneLinePaste&) = delete;
    OneLinePaste& operator=(const OneLinePaste&) = delete;

private:
    static const char* text(void* user_data) {
        auto* self = static_cast<OneLinePaste*>(user_data);
        const char* raw = self->get_ != nullptr ? self->get_(self->user_data_) : nullptr;
        self->text_ = api::text_for_one_line_field(raw != nullptr ? raw : "");
        return self->text_.c_str();
    }

    ImGuiIO& io_;
    const char* (*get_)(void*);
    void* user_data_;
    std::string text_;
};

struct FieldInput {
    bool changed = false;
    bool entered = false;  // Enter was pressed in the field
};

// A one-line field with the context menu holding "Paste". `replaced`: the page filled the
// fields from the other one's text in the last frame.
FieldInput connect_field(app::AppState& state, const char* id, std::string& value, const char* hint, bool replaced) {
    FieldInput got;
    {
        const OneLinePaste one_line;
        got.changed = input_text(id, value, hint, 380, replaced);
    }
    got.entered = ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                                                 ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)));
    if (ImGui::BeginPopupContextItem(id)) {
        if (ImGui::MenuItem("Paste")) app::paste(state, clipboard_text());
        record(Drawn::Kind::button, "Paste", default_text_colour(), FontRole::body, true);
        ImGui::EndPopup();
    }
    return got;
}

}  // namespace

void draw_connect_page(app::AppState& state) {
    page_title("Connect to your ZARVO");
    space(4);
    text_wrapped(
        "This app brings your clients and every file in TaxDome Drive into ZARVO. You can "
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
    bool entered_code = false;
    // The whole copied text typed or pasted into one field fills both: the field being typed
    // into shows its part from the next frame on.
    const bool fields_spread = state.connect.fields_spread;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(pt(6), pt(6)));
    if (ImGui::BeginTable("connect", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        field_label("ZARVO address");
        ImGui::TableNextColumn();
        changed |= connect_field(state, "##address", state.connect.address_text, "https://zarvo.yourfirm.com",
                                 fields_spread)
                       .changed;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        field_label("Connection code");
        ImGui::TableNextColumn();
        const FieldInput code = connect_field(state, "##code", state.connect.code_text, "ABCD-EFGH-JKLM-NPQR",
                                              fields_spread);
        changed |= code.changed;
        entered_code = code.entered;
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    state.connect.fields_spread = changed && app::fields_changed(state);

    space(16);
    // Enter in the code field presses "Connect" when it can be pressed.
    if (primary_button("Connect", app::can_connect(state)) || (entered_code && app::can_connect(state)))
        app::connect_pressed(state);
}

}  // namespace shiftover::ui
