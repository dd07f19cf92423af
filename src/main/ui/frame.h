#pragma once
// The frame every page is drawn in: the sidebar of steps, the page area and the strip
// under every page. Called between ImGui::NewFrame and ImGui::Render.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "main/app_state.h"

namespace shiftover::ui {

struct FrameInput {
    // Paths of files dropped on the window since the last frame, in drop order.
    std::vector<std::string> dropped;
    // Makes a texture from RGBA pixels; returns 0 when it cannot. May be empty (no renderer).
    std::function<std::uintptr_t(const unsigned char* rgba, int width, int height)> make_texture;
};

void draw_frame(app::AppState& state, FrameInput& input);

// The texts of the foot of the sidebar.
inline constexpr const char* trademark_note =
    "TaxDome is a trademark of its owner. Tallowick is not affiliated with TaxDome.";

}  // namespace shiftover::ui
