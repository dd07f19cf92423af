/*
 * Gives tests a temporary folder of their own and simple file operations. write_file first makes
 * the folders it needs through make_folders, and remove_tree clears a whole tree away. Failing to
 * make the root or to write throws, while reading and removing report nothing.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/path_text.h"
#include "platform/temp_folder.h"
#include "support/sandbox.h"

namespace shiftover::testing {

std::filesystem::path make_temp_root() {
    // mkdtemp: a name nobody else can have made first in a shared temporary folder.
    std::string pattern = (platform::system_temp_folder() / "shiftover-test-XXXXXX").native();
    // Replaces the six X's inside `pattern` itself, which is then the path to return.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

bool make_folders(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // Looks at what is there now, since create_directories returns false for a folder that already
    // existed.
    return std::filesystem::is_directory(path, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    make_folders(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + platform::path_display(path));
}

// A file that cannot be opened gives an empty text, which ChildTest::said takes as "not yet".
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void remove_tree(const std::filesystem::path& path) {
    std::error_code ec;
    // Folders a test closed to everyone are opened again first, so that they can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links are left out because permissions follows them and would change a folder outside
        // the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

}  // namespace shiftover::testing
