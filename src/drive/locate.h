#pragma once
// Finding TaxDome Drive on this computer, and the folder tests that recognise it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "drive/types.h"
#include "platform/volumes.h"

namespace shiftover::drive {

// One subfolder of a listed folder.
struct Subfolder {
    std::string name;  // UTF-8 text, invalid sequences replaced by U+FFFD
    std::filesystem::path path;
};

// A folder that holds at least one client's folder.
struct LooksLikeDrive {
    std::uint64_t subfolders = 0;    // subfolders of the folder
    std::uint64_t with_markers = 0;  // of those, the ones holding a marker folder (>= 1)
    bool operator==(const LooksLikeDrive&) const = default;
};
struct NotDrive {
    bool operator==(const NotDrive&) const = default;
};
using DriveLook = std::variant<LooksLikeDrive, NotDrive>;

// The folders TaxDome keeps in every client's folder.
inline constexpr std::string_view client_markers[] = {"Private", "Firm docs shared with client",
                                                      "Client uploaded documents"};

// The subfolders of `folder`, never links, junctions or mount points, sorted by the
// UTF-8 bytes of their names, then by path. A folder that cannot be read has none.
std::vector<Subfolder> list_subfolders(const std::filesystem::path& folder);

// True when `name`, with white space trimmed from both ends, is a client-folder marker,
// ignoring ASCII case only.
bool is_client_marker(std::string_view name);

// LooksLikeDrive when at least one subfolder of `folder` holds a marker folder.
DriveLook looks_like_drive(const std::filesystem::path& folder);

// What the search reads of the system, so that tests can give their own.
struct DriveSearchInputs {
    std::function<std::optional<std::filesystem::path>(const char* name)> env;
    std::function<std::vector<platform::VolumeLabel>()> volumes;

    // The real environment and volumes of this computer.
    static DriveSearchInputs system();
};

// The places where TaxDome Drive was found, in the order found: volumes whose label
// names TaxDome, folders in the user's profile, copies in OneDrive. Never fails.
std::vector<DriveCandidate> locate_taxdome_drive(const DriveSearchInputs& inputs);
std::vector<DriveCandidate> locate_taxdome_drive();

}  // namespace shiftover::drive
