#pragma once
// Files and folders at any depth for the Windows tests, through the extended-length paths
// that the standard library does not use. The sandbox (tests/drive/sandbox.h) is made and
// removed with these, so that deep trees inside it go away too.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace windows_test {

// Creates the folders of `path` at any depth; false when one cannot be made.
bool make_folders(const std::filesystem::path& path);
// Writes a file at any depth; false on failure.
bool write_file(const std::filesystem::path& path, std::string_view content);
// Reads a whole file at any depth; nothing on failure.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Removes a folder and everything below it; links are removed, never followed.
void remove_tree(const std::filesystem::path& path);

}  // namespace windows_test
