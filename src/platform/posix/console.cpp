#include "platform/console.h"

namespace shiftover::platform {

// The system's arguments are its file names' own bytes, which the rest of the program reads
// as UTF-8 text too.
std::vector<std::string> program_arguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void write_output_as_given() {}

}  // namespace shiftover::platform
