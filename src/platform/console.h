#pragma once
// A command-line program's own arguments and output, the same on every system: arguments as
// UTF-8 text (on Windows read from the UTF-16 command line, not the code page), and output
// written byte for byte (no "\r" put before each "\n").
#include <string>
#include <vector>

namespace shiftover::platform {

// The arguments after the program's name.
std::vector<std::string> program_arguments(int argc, char** argv);

// Standard output and standard error written exactly as given.
void write_output_as_given();

}  // namespace shiftover::platform
