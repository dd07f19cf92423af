/*
 * GLFW declares the Win32 getter only when GLFW_EXPOSE_NATIVE_WIN32 is defined before its native
 * header.
 */
#include "main/entry/native_window.h"

#define GLFW_INCLUDE_NONE
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace shiftover::entry {

void* native_window(GLFWwindow* window) { return glfwGetWin32Window(window); }

}  // namespace shiftover::entry
