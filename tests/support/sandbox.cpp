#include "support/sandbox.h"

#include <stdexcept>

#include "platform/path_text.h"

namespace shiftover::testing {

Sandbox::Sandbox() : root_(make_temp_root()) {}

Sandbox::~Sandbox() { remove_tree(root_); }

std::filesystem::path Sandbox::dir(const std::filesystem::path& relative) const {
    const auto path = root_ / relative;
    if (!make_folders(path)) throw std::runtime_error("cannot make the folder " + platform::path_display(path));
    return path;
}

std::filesystem::path Sandbox::file(const std::filesystem::path& relative, std::string_view content) const {
    const auto path = root_ / relative;
    write_file(path, content);
    return path;
}

}  // namespace shiftover::testing
