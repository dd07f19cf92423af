#pragma once
// Paths as text and text as paths, in UTF-8 on every system.
#include <filesystem>
#include <string>
#include <string_view>

namespace shiftover::platform {

// A path made from UTF-8 text, without passing through the system's code page.
std::filesystem::path path_from_utf8(std::string_view text);

// A path written as this system displays it, as UTF-8 text (invalid sequences
// replaced by U+FFFD).
std::string path_display(const std::filesystem::path& path);

// The path's last component (its file or folder name) as UTF-8 text, invalid sequences
// replaced by U+FFFD; empty when the path ends in a separator or has no name.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace shiftover::platform
