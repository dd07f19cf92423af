#pragma once
// Steps a client takes in a process of its own (this test program started again), so that a
// call the system lacks ends that process, not the tests: under Wine some of UI Automation's
// client calls are exported but unimplemented, and calling one ends the process that made it.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace shiftover::testing {

// Wine's exception for a call it exports but does not implement.
constexpr DWORD unimplemented_call_exception = 0x80000100;

struct ChildRun {
    DWORD exit_code = 0;
    std::string output;  // what it wrote, a line for each step: "calling X" before each call
    // The call that ended it, where it ended in a call the system does not implement.
    std::optional<std::string> unimplemented_call() const;
};

// Runs this program with the arguments and waits for its end (two minutes at most).
ChildRun run_this_program(const std::vector<std::wstring>& arguments);

// The child's modes, from main: nonzero when `arguments` names one, its exit code.
//   --press HWND TYPE NAME      finds the control by control type and name in that window and
//                               presses it through the Invoke pattern
//   --set HWND TYPE NAME TEXT   the same, setting its text through the Value pattern
//   --press-own-window          the same on a window and bridge of its own, checking the request
std::optional<int> run_child_mode(const std::vector<std::wstring>& arguments);

}  // namespace shiftover::testing
