#pragma once
// A folder for temporary copies of the user's documents, inside the system's temporary
// folder and readable by this user alone.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace shiftover::platform {

// The system's temporary folder (TMPDIR or /tmp; on Windows the user's %TEMP%).
std::filesystem::path system_temp_folder();

// The folder "{name}" (on a shared temporary folder "{name}-{user id}") inside `base`,
// created when missing. An existing one is used only when it is a real folder, not a
// link, owned by this user and closed to everyone else; otherwise a fresh private folder
// "{name}-XXXXXX" is made beside it. The folder, or the system's error text.
std::variant<std::filesystem::path, std::string> private_temp_folder(const std::filesystem::path& base,
                                                                     std::string_view name);

}  // namespace shiftover::platform
