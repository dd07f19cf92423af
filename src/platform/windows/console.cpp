/*
 * Takes the arguments from the system's UTF-16 command line and returns them as UTF-8, and turns
 * off newline translation on both output streams.
 */
#include "platform/console.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/windows/win_text.h"

namespace shiftover::platform {

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    // Entry 0 is the program itself, so the arguments start at 1.
    for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void write_output_as_given() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace shiftover::platform
