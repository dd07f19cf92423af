#pragma once
// A temporary folder for one test, removed with everything in it afterwards.
#include <filesystem>
#include <string>
#include <string_view>

namespace drive_test {

class Sandbox {
public:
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

}  // namespace drive_test
