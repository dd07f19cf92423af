#pragma once
// Helpers of the Windows implementations only: UTF-16 text of the system calls, and paths
// in the extended-length form that lifts the 260-character limit.
#include <filesystem>
#include <string>
#include <string_view>

namespace shiftover::platform {

// UTF-8 text as UTF-16 for the system's wide calls; invalid sequences become U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

// UTF-16 from the system as UTF-8 text; a lone surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

// The path in the form the system's wide file calls accept at any length: absolute,
// with backslashes, without "." or ".." pieces, prefixed with \\?\ (or \\?\UNC\ for a
// network share). A path already in that form, or a device path, is left as it is.
std::wstring extended_length_path(const std::filesystem::path& path);

}  // namespace shiftover::platform
