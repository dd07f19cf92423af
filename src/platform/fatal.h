#pragma once

namespace shiftover::platform {

// Tells the user that the program cannot go on, then ends the process at once.
[[noreturn]] void fatal_error(const char* message);

}  // namespace shiftover::platform
