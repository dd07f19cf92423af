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
    std::string relative;                       // relative path of the folder being walked
    std::filesystem::path::string_type folder;  // its path on disk, in the system's text
    std::size_t root_size = 0;                  // how much of `folder` is the listed folder and a separator
    std::size_t names_not_text = 0;             // pieces of `relative` that are not the system's name
    // One entry list per depth, reused from folder to folder so that names rarely
    // need new memory. Held by pointer: a deeper level must not move a shallower one.
    std::vector<std::unique_ptr<std::vector<DirEntry>>> levels;
};

// Names that are not valid text read as U+FFFD, so two of them can read alike; neither can
// then stand for itself in the listing. The end of the run of entries named like `entries[at]`.
std::size_t end_of_same_name(const std::vector<DirEntry>& entries, std::size_t at) {
    std::size_t end = at + 1;
    while (end < entries.size() && entries[end].name == entries[at].name) ++end;
    return end;
}

std::string same_name_note(const std::string& path, std::size_t count) {
    return "\"" + path + "\" is the name of " + std::to_string(count) +
           " entries whose names are not valid text, so none of them is brought over. Rename them in TaxDome "
           "Drive, then list the files again.";
}

std::size_t listable_among(const std::vector<DirEntry>& entries, std::size_t begin, std::size_t end) {
    std::size_t count = 0;
    for (std::size_t i = begin; i < end; ++i) count += entries[i].kind != EntryKind::link;
    return count;
}

void walk_folder(Walk& walk, std::size_t depth);

// One entry of the folder being walked, whose name no other entry there shares.
void walk_entry(Walk& walk, std::size_t depth, const DirEntry& entry) {
    if (entry.kind == EntryKind::link) return;
    const std::size_t base = walk.relative.size();
    walk.relative.append(1, '/').append(entry.name);
    if (entry.kind == EntryKind::directory) {
        const std::size_t folder_base = walk.folder.size();
        platform::append_entry_name(walk.folder, entry);
        walk.names_not_text += entry.name_is_text ? 0 : 1;
        walk_folder(walk, depth + 1);
        walk.names_not_text -= entry.name_is_text ? 0 : 1;
        walk.folder.resize(folder_base);
    } else if (entry.kind == EntryKind::special) {
        walk.listing.notes.push_back("\"" + walk.relative +
                                     "\" is not a regular file (a pipe, socket or device), so it is not brought over.");
    } else {
        walk.listing.files.push_back(ListedFile{walk.relative, entry.size, unix_ms_from_ticks(entry.write_ticks)});
        if (walk.names_not_text > 0 || !entry.name_is_text) {
            // The listed path holds U+FFFD: the file is read by the name the system knows.
            std::filesystem::path::string_type real = walk.folder.substr(walk.root_size);
            platform::append_entry_name(real, entry);
            walk.listing.real_names.emplace(walk.relative, std::move(real));  // the system's own spelling
        }
        const std::uint64_t count = walk.listing.files.size();
        if (count % progress_every == 0 && walk.progress) walk.progress(count, walk.listing.account_folders);
    }
    walk.relative.resize(base);
}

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
    for (std::size_t at = 0; at < entries.size();) {
        if (walk.stop.load(std::memory_order_relaxed)) return;
        const std::size_t end = end_of_same_name(entries, at);
        if (!is_skipped_name(entries[at].name)) {
            if (const std::size_t alike = listable_among(entries, at, end); alike > 1)
                walk.listing.notes.push_back(same_name_note(walk.relative + "/" + entries[at].name, alike));
            else
                for (std::size_t i = at; i < end; ++i) walk_entry(walk, depth, entries[i]);
        }
        at = end;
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
    return equals_lower(name, "desktop.ini") || equals_lower(name, "thumbs.db") || equals_lower(name, ".ds_store") ||
           equals_lower(name, "icon\r");
}

DriveListing list_drive(const std::filesystem::path& folder, const std::atomic<bool>& stop,
                        const ListingProgress& progress) {
    DriveListing listing;
    listing.folder = folder;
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

    Walk walk{stop, progress, listing, {}, {}, 0, 0, {}};
    for (std::size_t at = 0; at < accounts.size();) {
        if (stop.load(std::memory_order_relaxed)) break;
        std::size_t end = at + 1;
        while (end < accounts.size() && accounts[end]->name == accounts[at]->name) ++end;
        if (end - at > 1) {
            listing.notes.push_back(same_name_note(accounts[at]->name, end - at));
        } else {
            const DirEntry& account = *accounts[at];
            walk.relative = account.name;
            walk.folder = platform::entry_path(folder, account).native();
            walk.root_size = walk.folder.size() -
                             (account.native.empty() ? account.name.size() : account.native.size());
            walk.names_not_text = account.name_is_text ? 0 : 1;
            walk_folder(walk, 0);
        }
        at = end;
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

std::filesystem::path path_on_disk(const std::filesystem::path& folder, const DriveListing& listing,
                                   const ListedFile& file) {
    if (!listing.real_names.empty()) {
        if (const auto real = listing.real_names.find(file.path); real != listing.real_names.end())
            return folder / real->second;
    }
    return resolve_listed_path(folder, file.path);
}

}  // namespace shiftover::drive
