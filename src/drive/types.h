#pragma once
// What the program knows of TaxDome Drive on disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace shiftover::drive {

// A place where TaxDome Drive was found.
struct DriveCandidate {
    std::string label;  // shown to the user
    std::filesystem::path path;
};

struct ListedFile {
    std::string path;  // relative, pieces joined with "/"
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime;  // ms since 1970 UTC; absent before 1970
};

struct DriveListing {
    // The folder that was listed: the files are read from it, and from nothing else.
    std::filesystem::path folder;
    std::vector<ListedFile> files;  // walk order
    std::vector<std::string> notes;
    std::uint64_t account_folders = 0;
    // For the few files whose path holds a name that is not valid text (and so holds U+FFFD):
    // the listed path, and the file's path below the listed folder as the system spells it.
    std::unordered_map<std::string, std::filesystem::path> real_names;
};

struct FileCopy {
    std::string sha256;  // 64 lower-case hex digits
    std::uint64_t size = 0;
};

// A kind of file that ZARVO will refuse, and how many listed files are of it.
struct RefusedType {
    std::string type;
    std::uint64_t files = 0;
    friend bool operator==(const RefusedType&, const RefusedType&) = default;
};

// What ZARVO said of a listing put to it, read once by the listing task (api/listing.h):
// the files it will refuse. Nothing refused when no listing was put.
struct ListingAnswer {
    std::vector<RefusedType> refused_types{};
    std::uint64_t too_big = 0;  // listed files larger than ZARVO accepts
    std::uint64_t max_file_mb = 0;
    friend bool operator==(const ListingAnswer&, const ListingAnswer&) = default;
};

// A finished listing and the server's answer to its upload.
struct ListingResult {
    DriveListing listing;
    ListingAnswer answer;
};

}  // namespace shiftover::drive
