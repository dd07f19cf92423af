/*
 * Prints a message to stderr and ends the process without exit handlers or static destructors.
 */
#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace shiftover::platform {

void fatal_error(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace shiftover::platform
