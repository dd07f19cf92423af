/*
 * Gives a test its own folder for as long as a Sandbox lives: the constructor makes it and the
 * destructor hands it to remove_tree. dir and file join a relative path to that root, create what
 * it names and return the joined path.
 */
#include "support/sandbox.h"

#include <stdexcept>

#include "platform/dir_listing.h"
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

// Walks with a list of folders still to read instead of recursion. The folder found last is read
// first, so the result has no order to rely on.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders{folder};
    std::vector<platform::DirEntry> entries;
    while (!folders.empty()) {
        // Taken out before the loop below pushes subfolders onto the same vector.
        const auto current = std::move(folders.back());
        folders.pop_back();
        (void)platform::read_directory(current, platform::EntryDetail::kind_only, entries);
        for (const auto& entry : entries) {
            if (entry.kind == platform::EntryKind::directory)
                folders.push_back(platform::entry_path(current, entry));
            else if (entry.kind == platform::EntryKind::other)
                files.push_back(platform::entry_path(current, entry));
        }
    }
    return files;
}

}  // namespace shiftover::testing
