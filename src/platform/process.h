#pragma once
// Starting other programs, always without a shell: each argument reaches the program
// as it is, so no text can become a command or extra arguments.
#include <optional>
#include <string>
#include <vector>

namespace shiftover::platform {

// Runs argv[0] (looked up on PATH) with the given arguments, waits for it and returns
// its standard output; nothing when it could not be started or did not exit normally.
std::optional<std::string> run_and_capture(const std::vector<std::string>& argv);

struct ProgramRun {
    bool started = false;  // false: the program could not be started
    int exit_code = -1;    // its exit status; -1 when it did not exit normally
    std::string output;    // its standard output
};
// The same, with how the program ended.
ProgramRun run_and_capture_status(const std::vector<std::string>& argv);

// Starts argv[0] (looked up on PATH) and does not wait for it to finish. Returns true
// when the program was started; a program that cannot be found or started gives false.
bool start_program(const std::vector<std::string>& argv);

}  // namespace shiftover::platform
