#pragma once
// Checking the chosen folder and listing every file below it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "drive/locate.h"
#include "drive/types.h"

namespace shiftover::drive {

// The folder itself holds a marker folder: it is one client's folder.
struct ClientFolder {
    bool operator==(const ClientFolder&) const = default;
};
// The folder is not TaxDome Drive, but this subfolder of it is.
struct DriveBelow {
    std::filesystem::path path;
    bool operator==(const DriveBelow&) const = default;
};
// Nothing in or directly below the folder looks like TaxDome.
struct NotRecognised {
    bool operator==(const NotRecognised&) const = default;
};
using FolderCheck = std::variant<ClientFolder, LooksLikeDrive, DriveBelow, NotRecognised>;

// Reads directory listings only and never fails; a folder that cannot be read is
// NotRecognised.
FolderCheck check_folder(const std::filesystem::path& folder);

// True for names that are never listed, files and folders alike, at every level.
bool is_skipped_name(std::string_view name);

// Called with the number of files listed so far and the number of account folders,
// on the listing's thread, once per 200 files.
using ListingProgress = std::function<void(std::uint64_t files, std::uint64_t account_folders)>;

// Lists every file below `folder` in walk order (account folders, then depth-first in
// bytewise name order), without following a link or opening a file. `stop` is read
// before every entry; a stopped listing holds what was found until then. Problems with
// single entries become notes; the listing itself never fails.
DriveListing list_drive(const std::filesystem::path& folder, const std::atomic<bool>& stop,
                        const ListingProgress& progress);

// A last-write time in 100-ns ticks since 1601-01-01 UTC as milliseconds since
// 1970-01-01 UTC; nothing for times before 1970.
std::optional<std::int64_t> unix_ms_from_ticks(std::uint64_t ticks);

// The path on disk of a listed file: `folder` with each "/"-separated piece of `listed`
// appended as one path component.
std::filesystem::path resolve_listed_path(const std::filesystem::path& folder, std::string_view listed);

// Where a file of `listing` is on disk: by the names the system knows when its listed path
// holds a name that is not valid text, else as `resolve_listed_path` finds it.
std::filesystem::path path_on_disk(const std::filesystem::path& folder, const DriveListing& listing,
                                   const ListedFile& file);

}  // namespace shiftover::drive
