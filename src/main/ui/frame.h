#pragma once
// The frame every page is drawn in: the sidebar of steps, the page area and the strip
// under every page. Called between ImGui::NewFrame and ImGui::Render.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "move/state.h"

struct ImDrawData;
struct ImGuiIO;

namespace shiftover::ui {

struct FrameInput {
    // Paths of files dropped on the window since the last frame, in drop order.
    std::vector<std::string> dropped;
    // Makes a texture from RGBA pixels; returns 0 when it cannot. May be empty (no renderer).
    std::function<std::uintptr_t(const unsigned char* rgba, int width, int height)> make_texture;
};

void draw_frame(app::AppState& state, FrameInput& input);

// The toolkit's input settings of the program: keyboard navigation on (Tab, Shift+Tab, Space,
// Enter), and a caret that does not blink (the window draws only when something changes).
void configure_input(ImGuiIO& io);

// A digest of what a frame drew (vertices, indices, clip rectangles, textures): the same
// digest on two frames in a row means the picture holds still.
unsigned long long picture_digest(const ImDrawData& data);
// A window (a popup, a menu, a modal) was begun for the first time in the frame just made: the
// toolkit hides it for that frame, so the next frame looks different even without input.
bool window_appearing();

// The texts of the foot of the sidebar.
inline constexpr const char* trademark_note =
    "TaxDome is a trademark of its owner. Tallowick is not affiliated with TaxDome.";

}  // namespace shiftover::ui
