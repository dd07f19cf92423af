#pragma once
// Reading a folder's entries without following any of them: no link, junction or mount
// point is ever resolved, and no file is opened. Sizes and times come from the listing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shiftover::platform {

enum class EntryKind : std::uint8_t {
    directory,  // a real folder; reparse points that are not name surrogates count here
    link,       // a symbolic link, junction or mount point (a name surrogate)
    special,    // a pipe, socket or device node: never a document, never opened
    other,      // anything else: files and cloud placeholders
};

struct DirEntry {
    std::string name;  // UTF-8 text, invalid sequences replaced by U+FFFD
    // The name as the system spells it, kept only when `name` cannot stand for it
    // (always on Windows, only for names that are not valid UTF-8 elsewhere).
    std::filesystem::path::string_type native;
    // False when the system's name is not valid text (bytes that are not UTF-8, a lone
    // surrogate), so that `name` holds U+FFFD and cannot be used to find the entry again.
    bool name_is_text = true;
    EntryKind kind = EntryKind::other;
    std::uint64_t size = 0;         // bytes; filled for `other` entries with full detail
    std::uint64_t write_ticks = 0;  // last write, 100-ns ticks since 1601-01-01 UTC; same
};

enum class EntryDetail {
    kind_only,  // name and kind: enough to find folders
    full,       // also size and last-write time of every `other` entry
};

// Why a folder's entries were not all read.
struct DirReadError {
    enum class Kind : std::uint8_t {
        not_opened,  // nothing was read
        incomplete,  // the system failed part way (a share that went away, say): the
                     // entries read before the failure are kept
    };
    Kind kind = Kind::not_opened;
    std::string text;  // the system's description
};

// Replaces the contents of `out` by the entries of `dir` ("." and ".." left out), in the
// system's order, reusing the storage of the entries `out` held: a walk that keeps one
// vector per depth allocates almost nothing for names. An entry that cannot be examined
// (for example one removed meanwhile) is passed over. Returns what went wrong when the
// folder cannot be opened (`out` is then empty) or cannot be read to its end (`out` then
// holds what was read before).
std::optional<DirReadError> read_directory(const std::filesystem::path& dir, EntryDetail detail,
                                           std::vector<DirEntry>& out);

// The same for a folder given as the system's own path text, for walks that build
// paths in one growing string instead of path objects.
std::optional<DirReadError> read_directory(const std::filesystem::path::string_type& dir, EntryDetail detail,
                                           std::vector<DirEntry>& out);

// The path of an entry read from `dir`, joined with the name the system knows it by.
std::filesystem::path entry_path(const std::filesystem::path& dir, const DirEntry& entry);

// The folders directly in `dir` (not links) whose names are text and pass `wanted`, in the
// order of their paths; none when `dir` cannot be read.
std::vector<std::filesystem::path> folders_named(const std::filesystem::path& dir,
                                                 const std::function<bool(std::string_view)>& wanted);

// Appends a separator and the entry's name as the system knows it to a folder's path text.
void append_entry_name(std::filesystem::path::string_type& dir, const DirEntry& entry);

// The system's description of an error code from this layer's calls (errno on POSIX,
// GetLastError on Windows), without a trailing period or line break.
std::string system_error_text(int code);

}  // namespace shiftover::platform
