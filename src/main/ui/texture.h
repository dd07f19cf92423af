#pragma once
// Textures of decoded pictures (the sidebar logo), for the OpenGL renderer.
#include <cstdint>

namespace shiftover::ui {

// A texture made from RGBA pixels on the current OpenGL context; 0 when it cannot be made.
std::uintptr_t make_rgba_texture(const unsigned char* rgba, int width, int height);

}  // namespace shiftover::ui
