// The Windows tests, and a child mode in which the same program stands in for another
// program started by the tests: "--print-args" writes each argument it received on a line
// of its own (as UTF-8), "--exit-with N" ends with status N.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/win_text.h"

int main(int argc, char** argv) {
    int wide_count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &wide_count);
    if (wide != nullptr && wide_count >= 2) {
        const std::wstring mode = wide[1];
        if (mode == L"--print-args") {
            _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
            std::string out;
            for (int i = 2; i < wide_count; ++i) out += shiftover::platform::utf8_from_wide(wide[i]) + "\n";
            std::fwrite(out.data(), 1, out.size(), stdout);
            return 0;
        }
        if (mode == L"--exit-with" && wide_count >= 3) return std::wcstol(wide[2], nullptr, 10);
    }
    ::LocalFree(wide);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
