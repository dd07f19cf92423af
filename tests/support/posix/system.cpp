/*
 * Stands in for the system in tests on Linux: sets file times, counts open files through /proc and
 * makes folder listings fail part way. The failing read works by swapping the function pointer
 * platform::read_dir_entry. The constructor of FailingFolderReads sets the limit and empties the
 * counts before it installs failing_readdir, and the destructor puts ::readdir back. Limit and
 * counts are plain globals without a lock, so two such objects must not live at once.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <string_view>

#include "platform/dir_listing.h"
#include "platform/posix/readdir_call.h"
#include "support/system.h"

namespace shiftover::testing {
namespace {

std::size_t allowed = 0;
std::map<DIR*, std::size_t> delivered;  // entries other than "." and ".." handed out per folder

struct dirent* failing_readdir(DIR* folder) {
    struct dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
        // A null from readdir means the end or a failure, and only errno tells which, so it is
        // kept across the erase, which might change it.
        const int error = errno;
        delivered.erase(folder);  // the folder is closed next; its DIR may be reused
        errno = error;
        return nullptr;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") return entry;
    std::size_t& count = delivered[folder];
    // With 2 allowed, the third real entry is read, dropped and answered with EIO; a folder of
    // exactly 2 ends normally.
    if (count == allowed) {  // one entry more than allowed: it is lost with the failure
        delivered.erase(folder);
        errno = EIO;
        return nullptr;
    }
    ++count;
    return entry;
}

}  // namespace

void set_write_time(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
    // UTIME_OMIT leaves the access time as it is; only the write time changes.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path.native());
}

std::size_t files_held_open_under(const std::filesystem::path& folder) {
    // The links in /proc name resolved paths, so the folder is resolved too. The closing slash
    // keeps "/tmp/a" from matching "/tmp/ab/x".
    const std::string prefix = std::filesystem::weakly_canonical(folder).native() + "/";
    std::size_t count = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        // An error of its own for each link: a descriptor whose link cannot be read is skipped
        // without ending the loop, which stops on `ec`.
        std::error_code link_error;
        const auto target = std::filesystem::read_symlink(it->path(), link_error);
        if (!link_error && target.native().rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

FailingFolderReads::FailingFolderReads(std::size_t entries) {
    allowed = entries;
    delivered.clear();
    platform::read_dir_entry = failing_readdir;
}

FailingFolderReads::~FailingFolderReads() { platform::read_dir_entry = ::readdir; }

std::string FailingFolderReads::error_text() const { return platform::system_error_text(EIO); }

void make_read_only(const std::filesystem::path& path) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

HeldWithoutSharing::HeldWithoutSharing(const std::filesystem::path&) {}
HeldWithoutSharing::~HeldWithoutSharing() = default;
void HeldWithoutSharing::release() {}

std::filesystem::path name_that_is_not_text() { return "bad\xFF name"; }

std::string missing_folder_text() { return platform::system_error_text(ENOENT); }

}  // namespace shiftover::testing
