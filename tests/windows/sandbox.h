#pragma once
// A folder of its own for one test under the user's temporary folder, removed with
// everything in it afterwards (deep paths included, links removed without being followed).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace windows_test {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return root_ / relative; }

    // Creates the folder and those above it, at any depth.
    std::filesystem::path dir(const std::filesystem::path& relative) const;
    // Creates a file (and the folders above it) holding `content`, at any depth.
    std::filesystem::path file(const std::filesystem::path& relative, std::string_view content = "x") const;

private:
    std::filesystem::path root_;
};

// Creates the folders of `path` at any depth; false when one cannot be made.
bool make_folders(const std::filesystem::path& path);
// Writes a file at any depth; false on failure.
bool write_file(const std::filesystem::path& path, std::string_view content);
// Reads a whole file at any depth; nothing on failure.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Removes a folder and everything below it; links are removed, never followed.
void remove_tree(const std::filesystem::path& path);

}  // namespace windows_test
