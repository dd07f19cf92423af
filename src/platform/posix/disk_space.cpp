#include "platform/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/path_text.h"

namespace shiftover::platform {

std::optional<DiskSpace> disk_space(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    // Some network and pseudo file systems answer with zeros: no figure at all.
    if (unit == 0 || info.f_blocks == 0) return std::nullopt;
    DiskSpace space;
    space.free = static_cast<std::uint64_t>(info.f_bavail) * unit;
    space.size = static_cast<std::uint64_t>(info.f_blocks) * unit;
    space.block = unit;
    return space;
}

std::string disk_name(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::absolute(folder, ec);
    if (ec) return path_display(folder);
    at = at.lexically_normal();
    if (!at.has_filename()) at = at.parent_path();  // "/a/b/" is "/a/b"
    struct stat own {};
    if (::stat(at.c_str(), &own) != 0) return path_display(folder);
    // The mount point: the highest folder above `folder` that is still on the same device.
    while (at != at.root_path()) {
        const std::filesystem::path up = at.parent_path();
        struct stat above {};
        if (::stat(up.c_str(), &above) != 0 || above.st_dev != own.st_dev) break;
        at = up;
    }
    return path_display(at);
}

}  // namespace shiftover::platform
