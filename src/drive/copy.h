#pragma once
// Reading one listed file for sending: a copy and its SHA-256 in a single pass.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "drive/types.h"
#include "platform/file_io.h"

namespace shiftover::drive {

// Which of the two files a copy failed on.
enum class CopySide : std::uint8_t {
    source,  // the document: opening or reading it
    copy,    // the copy on this computer's disk: creating, writing or closing it
};

// Either the copy's digest and byte count, or the first error met: the system's error
// text of the failed open, create, read, write or close, or "stopped".
struct CopyOutcome {
    std::optional<FileCopy> copy;
    std::string error;
    // Why the source could not be opened; `other` for every later failure.
    platform::OpenFailure failure = platform::OpenFailure::other;
    CopySide side = CopySide::source;
    // The copy's disk, or this user's share of it, is full.
    bool disk_full = false;
    // The source held more than the limit given: it grew after it was measured.
    bool over_limit = false;
};

// The text of the error when `stop` ends a copy.
inline constexpr const char* copy_stopped = "stopped";
// The text of the error when the source holds more bytes than the copy may take.
inline constexpr const char* copy_over_limit = "it grew while it was read";
inline constexpr std::uint64_t no_copy_limit = std::numeric_limits<std::uint64_t>::max();

// Copies `source` to `destination` (created or truncated) through one 1 MiB buffer
// while computing the SHA-256 of the bytes read. `stop` is read before every read. A
// source that turns out to hold more than `limit` bytes ends the copy before more than
// `limit` bytes are written. Both files are closed on every path; a failed copy's
// destination is left for the caller to remove. Safe to run on several threads at once,
// each on its own files.
CopyOutcome copy_and_hash(const std::filesystem::path& source, const std::filesystem::path& destination,
                          const std::atomic<bool>& stop, std::uint64_t limit = no_copy_limit);

}  // namespace shiftover::drive
