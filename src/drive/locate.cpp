#include "drive/locate.h"

#include <algorithm>

#include "platform/dir_listing.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/plain_text.h"

namespace shiftover::drive {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool holds_marker(const std::filesystem::path& folder) {
    const auto inner = list_subfolders(folder);
    return std::any_of(inner.begin(), inner.end(), [](const Subfolder& s) { return is_client_marker(s.name); });
}

bool is_directory_following_links(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool contains_path(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& p) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::filesystem::path& q) { return q.compare(p) == 0; });
}

bool is_candidate(const std::vector<DriveCandidate>& found, const std::filesystem::path& p) {
    return std::any_of(found.begin(), found.end(), [&](const DriveCandidate& c) { return c.path.compare(p) == 0; });
}

}  // namespace

std::vector<Subfolder> list_subfolders(const std::filesystem::path& folder) {
    std::vector<platform::DirEntry> entries;
    // A folder read only part way still offers the subfolders that were read.
    (void)platform::read_directory(folder, platform::EntryDetail::kind_only, entries);
    std::vector<Subfolder> subfolders;
    for (auto& entry : entries) {
        if (entry.kind != platform::EntryKind::directory) continue;
        Subfolder s;
        s.path = platform::entry_path(folder, entry);
        s.name = std::move(entry.name);
        subfolders.push_back(std::move(s));
    }
    std::sort(subfolders.begin(), subfolders.end(), [](const Subfolder& a, const Subfolder& b) {
        if (const int c = a.name.compare(b.name); c != 0) return c < 0;
        return a.path.compare(b.path) < 0;
    });
    return subfolders;
}

bool is_client_marker(std::string_view name) {
    const std::string_view trimmed = platform::trim(name);
    return std::any_of(std::begin(client_markers), std::end(client_markers),
                       [&](std::string_view m) { return equals_ignoring_ascii_case(trimmed, m); });
}

DriveLook looks_like_drive(const std::filesystem::path& folder) {
    const auto subfolders = list_subfolders(folder);
    if (subfolders.empty()) return NotDrive{};
    std::uint64_t marked = 0;
    for (const auto& s : subfolders)
        if (holds_marker(s.path)) ++marked;
    if (marked == 0) return NotDrive{};
    return LooksLikeDrive{subfolders.size(), marked};
}

DriveSearchInputs DriveSearchInputs::system() {
    return DriveSearchInputs{[](const char* name) { return platform::env_path(name); },
                             [] { return platform::read_volume_labels(); }};
}

std::vector<DriveCandidate> locate_taxdome_drive() { return locate_taxdome_drive(DriveSearchInputs::system()); }

std::vector<DriveCandidate> locate_taxdome_drive(const DriveSearchInputs& inputs) {
    std::vector<DriveCandidate> found;

    // Volumes whose label names TaxDome.
    if (inputs.volumes) {
        for (const auto& volume : inputs.volumes()) {
            std::string lower = volume.label;
            std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
            if (lower.find("taxdome") == std::string::npos) continue;
            const std::string root = std::string(1, volume.letter) + ":\\";
            found.push_back(
                {volume.label + " (" + std::string(1, volume.letter) + ":)", platform::path_from_utf8(root)});
        }
    }
    if (!inputs.env) return found;

    // Folders in the user's profile.
    if (const auto profile = inputs.env("USERPROFILE")) {
        for (const char* name : {"TaxDome Drive", "TaxDome"}) {
            const auto path = *profile / name;
            if (is_directory_following_links(path)) found.push_back({platform::path_display(path), path});
        }
    }

    // OneDrive roots, each once.
    std::vector<std::filesystem::path> roots;
    for (const char* name : {"OneDrive", "OneDriveCommercial", "OneDriveConsumer"}) {
        const auto root = inputs.env(name);
        if (root && is_directory_following_links(*root) && !contains_path(roots, *root)) roots.push_back(*root);
    }
    if (const auto home = inputs.env("HOME")) {
        for (const auto& s : list_subfolders(*home / "Library" / "CloudStorage")) {
            if (s.name.rfind("OneDrive", 0) == 0 && !contains_path(roots, s.path)) roots.push_back(s.path);
        }
    }

    // Copies of TaxDome Drive in each root, down to two levels below it.
    for (const auto& root : roots) {
        std::vector<std::filesystem::path> places{root};
        for (const auto& s : list_subfolders(root)) {
            places.push_back(s.path);
            for (const auto& t : list_subfolders(s.path)) places.push_back(t.path);
        }
        for (const auto& place : places) {
            if (is_candidate(found, place)) continue;
            if (std::holds_alternative<LooksLikeDrive>(looks_like_drive(place)))
                found.push_back({"A copy in OneDrive: " + platform::path_display(place), place});
        }
    }
    return found;
}

}  // namespace shiftover::drive
