#include "main/ui/access_nodes.h"

// Nodes are written with designated initializers, the members left out keeping their defaults;
// this compiler warns about those members all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <imgui_internal.h>

#include "main/access_text.h"
#include "main/ui/widget_parts.h"

namespace shiftover::ui {
namespace {

using access::Role;
using St = access::State;
using Act = access::Action;

// Keyboard focus asked for by a client, on the item just drawn: the toolkit navigates from it.
void focus_last_item(ImGuiID item) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGui::SetFocusID(item, ImGui::GetCurrentWindow());
    ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), g.LastItemData.Rect);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
}

}  // namespace

std::string control_name(std::string_view label, std::string_view id) {
    if (label.find_first_not_of(' ') != std::string_view::npos) return owned(label);
    return app::readable_id(id);
}

bool behind_modal() {
    ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
    return modal != nullptr && !ImGui::IsWindowChildOf(ImGui::GetCurrentWindow(), modal, true);
}

std::optional<access::Action> control_node(ImGuiID item, NodeDraft draft) {
    if (!making_tree()) return std::nullopt;
    draft.id = control_node_id(item);
    if (const std::string context = take_control_context(); !context.empty()) draft.name += " " + context;
    const bool blocked = behind_modal();
    if (blocked) draft.states &= ~std::uint32_t(St::enabled);
    draft.states |= St::focusable;
    draft.actions |= Act::focus;
    const std::uint32_t can = draft.actions;
    const bool enabled = (draft.states & St::enabled) != 0;
    add_node(std::move(draft));
    const auto request = take_request(control_node_id(item));
    if (!request || (can & request->action) == 0 || blocked) return std::nullopt;
    if (request->action == Act::focus) {
        focus_last_item(item);
        return request->action;
    }
    // A disabled control does nothing when clicked, nor when asked.
    if (!enabled) return std::nullopt;
    // As a click: the field being typed into gives the keyboard up (and shows what the control
    // puts there), and the keyboard is on the control.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.ActiveId != 0 && g.ActiveId != item) ImGui::ClearActiveID();
    ImGui::SetFocusID(item, ImGui::GetCurrentWindow());
    return request->action;
}

void text_node(std::string_view s, Role role, int level) {
    if (!making_tree() || s.find_first_not_of(' ') == std::string_view::npos) return;
    add_node({.role = role, .name = owned(s), .level = level});
}

void figure_node(std::string_view value, std::string_view label) {
    if (!making_tree()) return;
    const std::string words = owned(value) + " " + owned(label);
    add_node({.role = Role::static_text, .name = words, .value = words, .id_key = "figure", .live = true});
}

}  // namespace shiftover::ui
