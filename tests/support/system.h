#pragma once
// What each system does its own way and the tests of every area look at the same way.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace shiftover::testing {

// Sets a file's last-write time, in seconds and nanoseconds since 1970 (before it when
// negative), as precisely as the system keeps it.
void set_write_time(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds);

// How many files below `folder` this process (on Windows: any process) holds open.
std::size_t files_held_open_under(const std::filesystem::path& folder);

// A file name that the system allows but that is not valid text: bytes that are not
// UTF-8, or UTF-16 with a lone surrogate.
std::filesystem::path name_that_is_not_text();

// The system's text for a folder that is not there when it is listed.
std::string missing_folder_text();

// Makes a file read-only, as a user or a synced copy may have it.
void make_read_only(const std::filesystem::path& path);

// Holds a file open with no sharing for readers, as an office program holds a document it
// has open, until released or gone. Only Windows has such holds (and does not tell one
// process's handle from another's); elsewhere nothing is held and `held()` is false.
class HeldWithoutSharing {
public:
    explicit HeldWithoutSharing(const std::filesystem::path& path);
    ~HeldWithoutSharing();
    HeldWithoutSharing(const HeldWithoutSharing&) = delete;
    HeldWithoutSharing& operator=(const HeldWithoutSharing&) = delete;
    bool held() const { return handle_ != 0; }
    void release();

private:
    std::uintptr_t handle_ = 0;
};

// For as long as it lives, reading any folder fails part way, after the folder's first
// `entries` entries (in the system's order), as a network folder that went away does.
// Only while no listing runs on another thread.
class FailingFolderReads {
public:
    explicit FailingFolderReads(std::size_t entries);
    ~FailingFolderReads();
    FailingFolderReads(const FailingFolderReads&) = delete;
    FailingFolderReads& operator=(const FailingFolderReads&) = delete;

    // The system's text for the failure given.
    std::string error_text() const;
};

}  // namespace shiftover::testing
