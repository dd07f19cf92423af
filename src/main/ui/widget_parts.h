#pragma once
// What the widget files share and the pages do not see: colours made the toolkit's, and the
// pieces that draw a text or a box. Window's thread only, while a frame is drawn.
#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "main/ui/access_tree.h"
#include "main/ui/widgets.h"

namespace shiftover::ui {

inline ImVec4 v4(Colour c) {
    return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f, static_cast<float>(c.b) / 255.0f,
            static_cast<float>(c.a) / 255.0f};
}
inline ImU32 u32(Colour c) { return IM_COL32(c.r, c.g, c.b, c.a); }

inline std::string owned(std::string_view s) { return std::string(s); }

// The width the page allows from the cursor: the content is at most 760 points wide.
float width_left();

// A text in `colour` and `role`'s font, wrapped or on one line, with its node.
void draw_text(std::string_view s, Colour colour, FontRole role, bool wrapped,
               access::Role node_role = access::Role::static_text, int level = 0);

// Draws `content` on the upper channel, then a box under it; returns nothing, leaves the
// cursor after the box.
void boxed(const std::function<void()>& content, float margin_x, float margin_y, float min_width, float full_width,
           Colour fill, Colour border, float rounding);

}  // namespace shiftover::ui
