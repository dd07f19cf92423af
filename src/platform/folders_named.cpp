/*
 * Reads one folder with read_directory and gives the sorted paths of those directories in it whose
 * names `wanted` accepts.
 */
#include <algorithm>

#include "platform/dir_listing.h"

namespace shiftover::platform {

std::vector<std::filesystem::path> folders_named(const std::filesystem::path& dir,
                                                 const std::function<bool(std::string_view)>& wanted) {
    std::vector<DirEntry> entries;
    std::vector<std::filesystem::path> folders;
    // Only a folder that was not opened ends the work here; after another error, whatever
    // `entries` holds is still gone through.
    if (const auto error = read_directory(dir, EntryDetail::kind_only, entries);
        error && error->kind == DirReadError::Kind::not_opened)
        return folders;
    for (const DirEntry& entry : entries)
        if (entry.kind == EntryKind::directory && entry.name_is_text && wanted(entry.name))
            folders.push_back(entry_path(dir, entry));
    std::sort(folders.begin(), folders.end());
    return folders;
}

}  // namespace shiftover::platform
