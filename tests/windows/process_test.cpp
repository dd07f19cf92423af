// Starting other programs on Windows: arguments arrive exactly as given, whatever they
// hold; programs are found on PATH and never in the current folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/computer_name.h"
#include "platform/process.h"
#include "platform/windows/win_text.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using shiftover::platform::run_and_capture_status;

// Starts this same test program as the child, using the modes in main.cpp, and judges the process
// functions by the output and exit status that come back. this_program supplies the path for that.
// Two tests change state the whole process shares, the current folder and COMPUTERNAME, so each
// sets it again before it ends.
std::string this_program() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return shiftover::platform::utf8_from_wide(std::wstring_view(path, n));
}

TEST(RunAndCapture, EveryArgumentArrivesAsGiven) {
    // Spaces, tabs, quotes and the empty text need quoting on a Windows command line, and
    // backslashes before a quote need doubling: the last one in "C:\Program Files\" would
    // otherwise escape the closing quote. The final two entries would change if a command shell
    // stood in between.
    const std::vector<std::string> args = {
        "plain",
        "with space",
        "",
        "quote\"inside",
        "trailing backslash\\",
        "backslashes before a quote\\\\\"",
        "C:\\Program Files\\",
        "tab\there",
        "ünïcödé 報告",
        "%PATH%",
        "a & b | c > d",
    };
    std::vector<std::string> argv = {this_program(), "--print-args"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = run_and_capture_status(argv);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0);
    std::string expected;
    for (const auto& a : args) expected += a + "\n";
    // The child writes one line per argument, so a lost, split or joined argument changes the
    // text; the empty one shows as a bare line end.
    EXPECT_EQ(run.output, expected);
}

TEST(RunAndCapture, ExitStatusAndProgramsThatCannotStart) {
    const auto failed = run_and_capture_status({this_program(), "--exit-with", "3"});
    EXPECT_TRUE(failed.started);
    EXPECT_EQ(failed.exit_code, 3);
    // Empty output from a program that ran is a value, distinct from the nothing returned below
    // when none could start.
    EXPECT_EQ(shiftover::platform::run_and_capture({this_program(), "--exit-with", "0"}), "");

    EXPECT_FALSE(run_and_capture_status({"no-such-program-anywhere"}).started);
    EXPECT_FALSE(shiftover::platform::run_and_capture({"no-such-program-anywhere"}));
    EXPECT_FALSE(shiftover::platform::start_program({"no-such-program-anywhere"}));
    EXPECT_FALSE(shiftover::platform::start_program({}));
}

TEST(RunAndCapture, TheCurrentFolderIsNeverSearched) {
    shiftover::testing::Sandbox box;
    // The copy's name exists only in the sandbox, so a bare name could be found only through the
    // current folder.
    ASSERT_TRUE(::CopyFileW(shiftover::platform::wide_from_utf8(this_program()).c_str(),
                            (box / "only-here.exe").c_str(), FALSE));
    wchar_t before[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(::SetCurrentDirectoryW(box.root().c_str()));
    // Results are kept and checked after the folder is set back; an ASSERT in between could return
    // early and leave the process inside the sandbox. The name is tried without and with its
    // extension.
    const auto run = run_and_capture_status({"only-here", "--exit-with", "0"});
    const bool started = shiftover::platform::start_program({"only-here.exe", "--exit-with", "0"});
    ::SetCurrentDirectoryW(before);
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(started);
    // Named with its folder, the same program runs.
    EXPECT_TRUE(run_and_capture_status(
                    {shiftover::platform::utf8_from_wide((box / "only-here.exe").native()), "--exit-with", "0"})
                    .started);
}

TEST(ComputerName, TheVariableFirstThenTheHostnameProgram) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"COMPUTERNAME", L"FRONT-DESK"));
    EXPECT_EQ(shiftover::api::computer_name(), "FRONT-DESK");

    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // This asks the system itself, so the variable set above does not affect it.
    ASSERT_TRUE(::GetComputerNameW(name, &size));
    ::SetEnvironmentVariableW(L"COMPUTERNAME", nullptr);
    const std::string from_program = shiftover::api::computer_name();
    EXPECT_FALSE(from_program.empty());
    EXPECT_EQ(from_program.find_first_of(" \r\n"), std::string::npos);  // trimmed
    // The system's name is the host's, in capitals and cut to 15 characters.
    const std::string system_name = shiftover::platform::utf8_from_wide(name);
    // Only as many characters as the system's name has are compared, ignoring case: a host
    // "reception-desk-west" matches "RECEPTION-DESK-".
    EXPECT_EQ(_strnicmp(from_program.c_str(), system_name.c_str(), system_name.size()), 0)
        << from_program << " / " << system_name;
    ::SetEnvironmentVariableW(L"COMPUTERNAME", name);
}

}  // namespace
