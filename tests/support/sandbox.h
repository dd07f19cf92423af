#pragma once
// A temporary folder for one test, removed with everything in it afterwards, and files
// written and read at any depth (on Windows past the old 260-character limit too).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shiftover::testing {

class Sandbox {
public:
    // A fresh folder in the system's temporary folder.
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return root_ / relative; }

    // Creates the folder and every folder above it.
    std::filesystem::path dir(const std::filesystem::path& relative) const;
    // Creates a file (and the folders above it) holding `content`.
    std::filesystem::path file(const std::filesystem::path& relative, std::string_view content = "x") const;

private:
    std::filesystem::path root_;
};

// Writes `bytes` to `path`, replacing what was there and creating the folders above it;
// throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Every file below `folder`, at any depth (links are not followed).
std::vector<std::filesystem::path> files_below(const std::filesystem::path& folder);

// Removes a folder and everything below it; links are removed, never followed.
void remove_tree(const std::filesystem::path& path);

// Creates a folder and every folder above it; false when one cannot be made.
bool make_folders(const std::filesystem::path& path);

// A new empty folder of this process's own in the system's temporary folder.
std::filesystem::path make_temp_root();

}  // namespace shiftover::testing
