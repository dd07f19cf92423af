#pragma once
// Reading one listed file for sending: a copy and its SHA-256 in a single pass.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "drive/types.h"
#include "platform/file_io.h"

namespace shiftover::drive {

// Either the copy's digest and byte count, or the first error met: the system's error
// text of the failed open, create, read, write or close, or "stopped".
struct CopyOutcome {
    std::optional<FileCopy> copy;
    std::string error;
    // Why the source could not be opened; `other` for every later failure.
    platform::OpenFailure failure = platform::OpenFailure::other;
};

// The text of the error when `stop` ends a copy.
inline constexpr const char* copy_stopped = "stopped";

// Copies `source` to `destination` (created or truncated) through one 1 MiB buffer
// while computing the SHA-256 of the bytes read. `stop` is read before every read.
// Both files are closed on every path; a failed copy's destination is left for the
// caller to remove. Safe to run on several threads at once, each on its own files.
CopyOutcome copy_and_hash(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const std::atomic<bool>& stop);

}  // namespace shiftover::drive
