/*
 * Gives a test its own new folder below the system's temporary directory, fills it with folders
 * and files on request, and removes it all when the object is destroyed.
 */
#include "sandbox.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace drive_test {

Sandbox::Sandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "drive-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so pattern holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
}

Sandbox::~Sandbox() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path Sandbox::dir(const std::filesystem::path& relative) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
}

std::filesystem::path Sandbox::file(const std::filesystem::path& relative, std::string_view content) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

}  // namespace drive_test
