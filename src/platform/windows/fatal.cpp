#include "platform/fatal.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/windows/win_text.h"

namespace shiftover::platform {

void fatal_error(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    // A windowed program has no console, so the user is told in a box.
    ::MessageBoxW(nullptr, wide_from_utf8(message).c_str(), L"Tallowick Shiftover",
                  MB_OK | MB_ICONERROR | MB_TASKMODAL);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace shiftover::platform
