/*
 * Reads and changes this process's environment with the C library's calls; a POSIX path is plain
 * bytes, so paths and text are set in the same way.
 */
#include <cstdlib>

#include "support/environment.h"

extern char** environ;

namespace shiftover::testing {

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    // The array ends with a null pointer.
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

void set_env_path(const char* name, const std::filesystem::path& value) { ::setenv(name, value.c_str(), 1); }

void set_env_text(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unset_env(const char* name) { ::unsetenv(name); }

}  // namespace shiftover::testing
