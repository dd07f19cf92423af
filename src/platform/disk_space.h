#pragma once
// How much room the disk holding a folder has, and the name a user knows that disk by.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace shiftover::platform {

struct DiskSpace {
    std::uint64_t free = 0;   // bytes this user may still write
    std::uint64_t size = 0;   // the disk's whole size
    std::uint64_t block = 1;  // what a file's size is rounded up to on the disk (at least 1)
};

// The room of the disk that holds `folder`; nothing when the system gives no figure for it
// (a network share that does not say, a folder that cannot be reached).
std::optional<DiskSpace> disk_space(const std::filesystem::path& folder);

// The disk holding `folder` as its user knows it: the drive ("C:") or the share on Windows,
// the mount point elsewhere. The folder itself when nothing better is known.
std::string disk_name(const std::filesystem::path& folder);

}  // namespace shiftover::platform
