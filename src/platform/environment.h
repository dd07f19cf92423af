#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace shiftover::platform {

// The value of an environment variable as UTF-8 text; nothing when it is not set or
// is not valid text.
std::optional<std::string> env_text(const char* name);

// The same value as a path of this system (no conversion through text), or nothing.
std::optional<std::filesystem::path> env_path(const char* name);

// The id of this process.
unsigned long process_id();

// Whether a process with this id is running now (this one included). A process that
// exists but belongs to another user counts as running.
bool process_alive(unsigned long id);

// Short lower-case name of the operating system ("windows", "linux", ...).
const char* os_name();

}  // namespace shiftover::platform
