// The accessibility tests run as a screen reader's process does: COM started for the thread.
// Started again with a child mode (access_child.h), the program takes one client's steps.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "access_child.h"

int main(int argc, char** argv) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int wide_count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &wide_count);
    std::vector<std::wstring> arguments;
    for (int i = 1; wide != nullptr && i < wide_count; ++i) arguments.emplace_back(wide[i]);
    ::LocalFree(wide);
    if (const auto status = shiftover::testing::run_child_mode(arguments)) return *status;
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (SUCCEEDED(com)) ::CoUninitialize();
    return status;
}
