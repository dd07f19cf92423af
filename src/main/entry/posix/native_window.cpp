#include "main/entry/native_window.h"

namespace shiftover::entry {

// Nothing here asks for the window's handle.
void* native_window(GLFWwindow*) { return nullptr; }

}  // namespace shiftover::entry
