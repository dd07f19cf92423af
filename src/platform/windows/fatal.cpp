#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace shiftover::platform {

void fatal_error(const char* message) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, message, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, message, -1, wide.data(), n);
    MessageBoxW(nullptr, wide.c_str(), L"Tallowick Shiftover", MB_OK | MB_ICONERROR);
    std::fprintf(stderr, "%s\n", message);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace shiftover::platform
