/*
 * Reads one folder into a vector the caller owns and can pass again, so that its entries and their
 * strings are reused. The type readdir reports settles an entry's kind where it can; a stat fills
 * in what is missing, and entries that vanish meanwhile are left out. A failure comes back as a
 * value with the system's error text, and the entry helpers turn a listed name back into a path.
 */
#include "platform/dir_listing.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/readdir_call.h"
#include "platform/text_encoding.h"

namespace shiftover::platform {
namespace {

constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t seconds_1601_to_1970 = 11'644'473'600;

// The POSIX time as 100-ns ticks since 1601, the one form every listing reports.
// Times before 1601 become 0; times past the range of the ticks are held at its end.
std::uint64_t ticks_from_timespec(const struct timespec& t) {
    const std::int64_t seconds = static_cast<std::int64_t>(t.tv_sec) + seconds_1601_to_1970;
    if (seconds < 0) return 0;
    // One second short of the quotient 1'844'674'407'370, because the fraction is added
    // afterwards: at that very second only 9'551'615 ticks are left, and a fraction of up to
    // 9'999'999 could wrap round.
    constexpr auto max_seconds = static_cast<std::int64_t>(UINT64_MAX / static_cast<std::uint64_t>(ticks_per_second)) -
                                 1;
    if (seconds > max_seconds) return UINT64_MAX;
    // For example, 0 s and 500 ns give 11'644'473'600 * 10'000'000 + 5 = 116'444'736'000'000'005.
    return static_cast<std::uint64_t>(seconds) * ticks_per_second + static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

EntryKind kind_from_mode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::directory;
    if (S_ISLNK(mode)) return EntryKind::link;
    if (S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::special;
    return EntryKind::other;
}

// strerror_r comes in two flavours; overloads pick whichever this C library has.
[[maybe_unused]] const char* pick_error(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* pick_error(const char* result, const char*) { return result; }

}  // namespace

// Called through a variable, so a replacement must keep readdir's contract: null with errno still
// 0 is the end, null with errno set is a failure.
ReadDirCall read_dir_entry = ::readdir;

std::optional<DirReadError> read_directory(const std::filesystem::path& dir, EntryDetail detail,
                                           std::vector<DirEntry>& out) {
    return read_directory(dir.native(), detail, out);
}

std::optional<DirReadError> read_directory(const std::filesystem::path::string_type& dir, EntryDetail detail,
                                           std::vector<DirEntry>& out) {
    // Counts the slots filled by this read; those beyond it may still hold entries from an earlier
    // one.
    std::size_t used = 0;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        out.clear();
        return DirReadError{DirReadError::Kind::not_opened, system_error_text(errno)};
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        // Kept before close, which may overwrite errno. The descriptor is still ours here, as
        // fdopendir takes it over only on success.
        const int error = errno;
        ::close(fd);
        out.clear();
        return DirReadError{DirReadError::Kind::not_opened, system_error_text(error)};
    }
    std::optional<DirReadError> failure;
    for (;;) {
        // readdir tells the end of the folder from a failure part way (a network folder
        // that went away, say) only by errno.
        errno = 0;
        const struct dirent* d = read_dir_entry(stream);
        if (d == nullptr) {
            // Entries read before the failure stay in the list.
            if (errno != 0) failure = DirReadError{DirReadError::Kind::incomplete, system_error_text(errno)};
            break;
        }
        const std::string_view raw(d->d_name);
        if (raw == "." || raw == "..") continue;
        if (used == out.size()) out.emplace_back();
        DirEntry& entry = out[used];
        // The slot may be a reused one, so old values must not show through.
        entry.size = 0;
        entry.write_ticks = 0;
        entry.kind = EntryKind::other;
        bool need_stat = false;
        switch (d->d_type) {
            case DT_DIR: entry.kind = EntryKind::directory; break;
            case DT_LNK: entry.kind = EntryKind::link; break;
            case DT_FIFO:
            case DT_SOCK:
            case DT_CHR:
            case DT_BLK: entry.kind = EntryKind::special; break;
            case DT_UNKNOWN: need_stat = true; break;
            default:
                entry.kind = EntryKind::other;
                // The type is already known here; the stat is only for size and time.
                need_stat = detail == EntryDetail::full;
                break;
        }
        if (need_stat) {
            struct stat st;
            // Skipping leaves `used` as it was, so the next entry takes this slot.
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
            entry.kind = kind_from_mode(st.st_mode);
            if (entry.kind == EntryKind::other) {
                entry.size = static_cast<std::uint64_t>(st.st_size);
                entry.write_ticks = ticks_from_timespec(st.st_mtim);
            }
        }
        entry.name_is_text = is_valid_utf8(raw);
        if (entry.name_is_text) {
            entry.name.assign(raw);
            entry.native.clear();
        } else {
            // The readable name may differ from the bytes on disk, so those are kept in `native`.
            // It is empty for valid UTF-8, and the path helpers choose by that.
            entry.name = utf8_from_bytes(raw);
            entry.native.assign(raw);
        }
        ++used;
    }
    ::closedir(stream);  // closes fd too
    // Cuts off leftovers when this folder has fewer entries than the last.
    out.resize(used);
    return failure;
}

std::filesystem::path entry_path(const std::filesystem::path& dir, const DirEntry& entry) {
    return dir / (entry.native.empty() ? entry.name : entry.native);
}

void append_entry_name(std::filesystem::path::string_type& dir, const DirEntry& entry) {
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    dir.append(entry.native.empty() ? entry.name : entry.native);
}

std::string system_error_text(int code) {
    char buffer[256] = {};
    // The flavour that returns a pointer may leave the buffer untouched, so its result must be
    // used.
    return pick_error(::strerror_r(code, buffer, sizeof buffer), buffer);
}

}  // namespace shiftover::platform
