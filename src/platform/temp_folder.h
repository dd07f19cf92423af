#pragma once
// A folder for temporary copies of the user's documents, inside the system's temporary
// folder and readable by this user alone.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shiftover::platform {

// The system's temporary folder (TMPDIR or /tmp; on Windows the user's %TEMP%).
std::filesystem::path system_temp_folder();

// The folder "{name}" (on a shared temporary folder "{name}-{user id}") inside `base`,
// created when missing. An existing one is used only when it is a real folder, not a
// link, owned by this user and closed to everyone else; otherwise a private folder
// "{name}-XXXXXX" beside it: the first such folder of this user that is there already, or
// a fresh one. The folder, or the system's error text.
std::variant<std::filesystem::path, std::string> private_temp_folder(const std::filesystem::path& base,
                                                                     std::string_view name);

// The private folders "{name}-XXXXXX" of this user in `base` other than `in_use`, made by
// earlier starts when the usual folder could not be used: copies of earlier runs may be left
// in them. Folders that are links, or not this user's, are never listed.
std::vector<std::filesystem::path> other_private_temp_folders(const std::filesystem::path& base, std::string_view name,
                                                              const std::filesystem::path& in_use);

}  // namespace shiftover::platform
