#include "platform/temp_folder.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/dir_listing.h"
#include "platform/path_text.h"

namespace shiftover::platform {
namespace {

// True when the path is a folder of its own, not a junction or link planted in its place.
bool plain_folder(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The names of fresh folders: "{name}-" and six digits.
bool fallback_name(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size() + 7 || entry.substr(0, name.size()) != name || entry[name.size()] != '-')
        return false;
    for (const char c : entry.substr(name.size() + 1))
        if (c < '0' || c > '9') return false;
    return true;
}

// The fresh folders earlier starts made in `base`, in the order of their names.
std::vector<std::filesystem::path> fallback_folders(const std::filesystem::path& base, std::string_view name) {
    auto folders = folders_named(base, [&](std::string_view entry) { return fallback_name(entry, name); });
    std::erase_if(folders, [](const std::filesystem::path& folder) { return !plain_folder(folder); });
    return folders;
}

}  // namespace

std::filesystem::path system_temp_folder() {
    // The user's own %TEMP% (under the profile), which other users cannot open.
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        buffer.assign(length, L'\0');
        length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (length == 0 || length > buffer.size()) return std::filesystem::path(L"C:\\Windows\\Temp");
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

// %TEMP% belongs to one user, so the folder needs no user suffix; the folder inherits the
// profile's permissions.
std::variant<std::filesystem::path, std::string> private_temp_folder(const std::filesystem::path& base,
                                                                     std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(base, ec);  // a missing base is made; an error shows below
    const std::filesystem::path folder = base / path_from_utf8(name);
    if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        if (plain_folder(folder)) return folder;
    }
    // Not a plain folder (a file, a junction): the one an earlier start made instead, so
    // that each start does not leave one more behind, else a fresh one beside it.
    if (auto earlier = fallback_folders(base, name); !earlier.empty()) return earlier.front();
    std::random_device random;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string suffix = std::to_string(random() % 1000000u);
        suffix.insert(0, 6 - suffix.size(), '0');
        const std::filesystem::path fresh = base / path_from_utf8(std::string(name) + "-" + suffix);
        if (::CreateDirectoryW(fresh.c_str(), nullptr)) return fresh;
        error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) break;
    }
    return system_error_text(static_cast<int>(error));
}

std::vector<std::filesystem::path> other_private_temp_folders(const std::filesystem::path& base, std::string_view name,
                                                              const std::filesystem::path& in_use) {
    auto folders = fallback_folders(base, name);
    std::erase(folders, in_use);
    return folders;
}

}  // namespace shiftover::platform
