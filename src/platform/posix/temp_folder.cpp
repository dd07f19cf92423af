#include "platform/temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dir_listing.h"
#include "platform/environment.h"

namespace shiftover::platform {
namespace {

// True when `path` is a folder, reached without following a link at its last piece, that
// belongs to this user; its mode is closed to others afterwards.
bool usable_private_folder(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool usable = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    // Our own folder left open to others (an old umask, a copy) is closed again.
    if (usable && (info.st_mode & 077) != 0) usable = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return usable;
}

std::string own_folder_name(std::string_view name) { return std::string(name) + "-" + std::to_string(::geteuid()); }

// The names mkdtemp makes from "{own name}-XXXXXX".
bool fallback_name(std::string_view entry, std::string_view own_name) {
    if (entry.size() != own_name.size() + 7 || entry.substr(0, own_name.size()) != own_name ||
        entry[own_name.size()] != '-')
        return false;
    for (const char c : entry.substr(own_name.size() + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// This user's fallback folders in `base`, in the order of their names.
std::vector<std::filesystem::path> fallback_folders(const std::filesystem::path& base, std::string_view name) {
    const std::string own_name = own_folder_name(name);
    auto folders = folders_named(base, [&](std::string_view entry) { return fallback_name(entry, own_name); });
    std::erase_if(folders, [](const std::filesystem::path& folder) { return !usable_private_folder(folder); });
    return folders;
}

}  // namespace

std::filesystem::path system_temp_folder() {
    if (auto tmp = env_path("TMPDIR"); tmp && !tmp->empty()) return *tmp;
    return "/tmp";
}

std::variant<std::filesystem::path, std::string> private_temp_folder(const std::filesystem::path& base,
                                                                     std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(base, ec);  // a missing base is made; an error shows below

    const std::string own_name = own_folder_name(name);
    const std::filesystem::path folder = base / own_name;
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
        if (usable_private_folder(folder)) return folder;
    }
    // Taken by someone else, a link, or not a folder: the private one an earlier start made
    // instead, so that each start does not leave one more behind, else a fresh one.
    if (auto earlier = fallback_folders(base, name); !earlier.empty()) return earlier.front();
    std::string pattern = (base / (own_name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return system_error_text(errno);
    return std::filesystem::path(pattern);
}

std::vector<std::filesystem::path> other_private_temp_folders(const std::filesystem::path& base, std::string_view name,
                                                              const std::filesystem::path& in_use) {
    auto folders = fallback_folders(base, name);
    std::erase(folders, in_use);
    return folders;
}

}  // namespace shiftover::platform
