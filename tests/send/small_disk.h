#pragma once
// A move whose copies go to a disk of a few MB: on Linux a small file system mounted for the
// test, on Windows a disk shown through the free-space call. The same scenario runs on both.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace sendtest {

struct SmallDisk {
    std::filesystem::path copies;               // the folder of the copies, on the small disk
    std::function<std::uint64_t()> free_bytes;  // what the disk has free now, asked as any program would
};

// Small documents, one that fits on the disk only alone and one that never fits, moved with
// the copies on `disk` while its free space is watched from outside: the small ones and the
// one that fits alone are sent, the one that never fits is reported with the disk named, the
// disk's free space never goes under its reserve, and nothing is left in the folder.
void move_through_small_disk(const SmallDisk& disk);

}  // namespace sendtest
