#pragma once
// The system's own handle of the program's window (an HWND on Windows), for the platform
// calls that need it; null where there is none to give.
struct GLFWwindow;

namespace shiftover::entry {

void* native_window(GLFWwindow* window);

}  // namespace shiftover::entry
