#include "drive/listing.h"

#include <algorithm>
#include <memory>

#include "platform/dir_listing.h"
#include "platform/path_text.h"

namespace shiftover::drive {
namespace {

using platform::DirEntry;
using platform::EntryKind;

constexpr std::uint64_t progress_every = 200;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_lower(std::string_view name, std::string_view lower) {
    if (name.size() != lower.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (ascii_lower(name[i]) != lower[i]) return false;
    return true;
}

bool by_name(const DirEntry& a, const DirEntry& b) {
    // std::string compares as unsigned bytes, so this is UTF-8 byte order.
    if (const int c = a.name.compare(b.name); c != 0) return c < 0;
    return a.native < b.native;
}

struct Walk {
    const std::atomic<bool>& stop;
    const ListingProgress& progress;
    DriveListing& listing;
    std::string relative;                        // relative path of the folder being walked
    std::filesystem::path::string_type folder;   // its path on disk, in the system's text
    // One entry list per depth, reused from folder to folder so that names rarely
    // need new memory. Held by pointer: a deeper level must not move a shallower one.
    std::vector<std::unique_ptr<std::vector<DirEntry>>> levels;
};

// Lists the folder at `walk.folder`, whose relative path is `walk.relative`, depth-first.
void walk_folder(Walk& walk, std::size_t depth) {
    if (depth == walk.levels.size()) walk.levels.push_back(std::make_unique<std::vector<DirEntry>>());
    std::vector<DirEntry>& entries = *walk.levels[depth];
    if (const auto error = platform::read_directory(walk.folder, platform::EntryDetail::full, entries)) {
        // A folder read only part way is noted as one that cannot be opened; what was read
        // of it is still listed.
        walk.listing.notes.push_back("The folder \"" + walk.relative + "\" could not be opened: " + error->text);
        if (error->kind == platform::DirReadError::Kind::not_opened) return;
    }
    std::sort(entries.begin(), entries.end(), by_name);
    const std::size_t base = walk.relative.size();
    const std::size_t folder_base = walk.folder.size();
    for (const DirEntry& entry : entries) {
        if (walk.stop.load(std::memory_order_relaxed)) return;
        if (is_skipped_name(entry.name) || entry.kind == EntryKind::link) continue;
        walk.relative.append(1, '/').append(entry.name);
        if (entry.kind == EntryKind::directory) {
            platform::append_entry_name(walk.folder, entry);
            walk_folder(walk, depth + 1);
            walk.folder.resize(folder_base);
        } else {
            walk.listing.files.push_back(ListedFile{walk.relative, entry.size, unix_ms_from_ticks(entry.write_ticks)});
            const std::uint64_t count = walk.listing.files.size();
            if (count % progress_every == 0 && walk.progress) walk.progress(count, walk.listing.account_folders);
        }
        walk.relative.resize(base);
    }
}

}  // namespace

FolderCheck check_folder(const std::filesystem::path& folder) {
    const auto subfolders = list_subfolders(folder);
    for (const auto& s : subfolders)
        if (is_client_marker(s.name)) return ClientFolder{};
    if (const auto look = looks_like_drive(folder); std::holds_alternative<LooksLikeDrive>(look))
        return std::get<LooksLikeDrive>(look);
    for (const auto& s : subfolders)
        if (std::holds_alternative<LooksLikeDrive>(looks_like_drive(s.path))) return DriveBelow{s.path};
    return NotRecognised{};
}

bool is_skipped_name(std::string_view name) {
    if (name.size() >= 2 && (name.substr(0, 2) == "~$" || name.substr(0, 2) == "._")) return true;
    return equals_lower(name, "desktop.ini") || equals_lower(name, "thumbs.db") ||
           equals_lower(name, ".ds_store") || equals_lower(name, "icon\r");
}

DriveListing list_drive(const std::filesystem::path& folder, const std::atomic<bool>& stop,
                        const ListingProgress& progress) {
    DriveListing listing;
    std::vector<DirEntry> entries;
    if (const auto error = platform::read_directory(folder, platform::EntryDetail::kind_only, entries)) {
        listing.notes.push_back(platform::path_display(folder) + " could not be opened: " + error->text);
        if (error->kind == platform::DirReadError::Kind::not_opened) return listing;
    }

    std::vector<const DirEntry*> accounts;
    for (const DirEntry& entry : entries) {
        const std::string_view name = entry.name;
        if (is_skipped_name(name) || (!name.empty() && name[0] == '.')) continue;
        if (equals_lower(name, "system volume information") || equals_lower(name, "$recycle.bin")) continue;
        if (entry.kind == EntryKind::link) continue;
        if (entry.kind == EntryKind::directory)
            accounts.push_back(&entry);
        else
            listing.notes.push_back("\"" + entry.name + "\" is not in an account folder, so it is not brought over.");
    }
    std::sort(accounts.begin(), accounts.end(), [](const DirEntry* a, const DirEntry* b) { return by_name(*a, *b); });
    listing.account_folders = accounts.size();

    Walk walk{stop, progress, listing, {}, {}, {}};
    for (const DirEntry* account : accounts) {
        if (stop.load(std::memory_order_relaxed)) break;
        walk.relative = account->name;
        walk.folder = platform::entry_path(folder, *account).native();
        walk_folder(walk, 0);
    }
    return listing;
}

std::optional<std::int64_t> unix_ms_from_ticks(std::uint64_t ticks) {
    constexpr std::uint64_t ticks_1970 = 116'444'736'000'000'000;
    constexpr std::uint64_t ticks_per_second = 10'000'000;
    constexpr std::uint64_t ticks_per_ms = 10'000;
    if (ticks < ticks_1970) return std::nullopt;
    const std::uint64_t since = ticks - ticks_1970;
    return static_cast<std::int64_t>(since / ticks_per_second * 1000 + since % ticks_per_second / ticks_per_ms);
}

std::filesystem::path resolve_listed_path(const std::filesystem::path& folder, std::string_view listed) {
    std::filesystem::path path = folder;
    for (;;) {
        const std::size_t slash = listed.find('/');
        path /= platform::path_from_utf8(listed.substr(0, slash));
        if (slash == std::string_view::npos) break;
        listed.remove_prefix(slash + 1);
    }
    return path;
}

}  // namespace shiftover::drive
