#pragma once
// The nodes the widgets add to the frame's accessibility tree for what they draw, and the
// requests of clients they carry out. Window's thread only, while a frame is drawn.
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "main/ui/access_tree.h"

namespace shiftover::ui {

// A control's name: its visible label; one with no label (an icon) is called by its id, made
// readable.
std::string control_name(std::string_view label, std::string_view id);

// A modal window is open and the control being drawn is not in it: nothing presses it now.
bool behind_modal();

// Adds the node of the control just drawn and takes the request a client made of it: the
// request's action when the control offers it and can do it now (focus is done here).
std::optional<access::Action> control_node(ImGuiID item, NodeDraft draft);

// A text's node: static text, or the page's title.
void text_node(std::string_view s, access::Role role = access::Role::static_text, int level = 0);

// A figure card's node: its number with its words, told again when they change.
void figure_node(std::string_view value, std::string_view label);

}  // namespace shiftover::ui
