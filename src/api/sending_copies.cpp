// The temporary copies of a sending run: each file read into its copy while hashing it, the
// drive's own failures waited out or told in words of the disk they belong to, and the copies
// that earlier runs left behind removed.
#include <algorithm>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "api/copy_room.h"
#include "api/sending.h"
#include "api/sending_run.h"
#include "drive/copy.h"
#include "drive/digest.h"
#include "drive/listing.h"
#include "platform/dir_listing.h"
#include "platform/environment.h"
#include "platform/file_open.h"
#include "platform/path_text.h"
#include "platform/temp_folder.h"

namespace shiftover::api {
namespace {

constexpr std::string_view temp_folder_name = "Tallowick Shiftover";

// "{process id}-{64 lower-case hex digits}": the process that made the copy, or nothing
// for any other name.
std::optional<unsigned long> copy_owner(std::string_view name) {
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10 || name.size() != dash + 1 + 64) return std::nullopt;
    std::uint64_t owner = 0;  // at most ten digits: no overflow
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        owner = owner * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (owner > 0xFFFFFFFFu) return std::nullopt;
    for (const char c : name.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return static_cast<unsigned long>(owner);
}

}  // namespace

namespace detail {
namespace {

drive::CopyOutcome copy_once(const RunContext& context, const std::filesystem::path& source,
                             const std::filesystem::path* copy, std::uint64_t limit) {
    if (copy == nullptr) {
        drive::CopyOutcome none{std::nullopt, std::get<std::string>(context.temp_folder), {}};
        none.side = drive::CopySide::copy;
        return none;
    }
    if (context.run.env.read) return context.run.env.read(source, *copy, context.progress.stop, limit);
    return drive::copy_and_hash(source, *copy, context.progress.stop, limit);
}

FileResult gone_result() {
    FileResult result;
    result.why = std::string(gone_note);
    result.state = FileState::gone;
    return result;
}

}  // namespace

std::uint64_t size_now(const SendRun& run, const drive::ListedFile& file) {
    std::error_code ec;
    const std::uintmax_t now = std::filesystem::file_size(drive::path_on_disk(run.drive_folder, *run.listing, file),
                                                          ec);
    return ec ? file.size : std::max<std::uint64_t>(file.size, now);
}

std::variant<drive::FileCopy, FileResult, ApiError, CopyDropped> read_file(const RunContext& context,
                                                                           const drive::ListedFile& file,
                                                                           const std::filesystem::path* copy,
                                                                           std::uint64_t limit) {
    const SendRun& run = context.run;
    const std::filesystem::path source = drive::path_on_disk(run.drive_folder, *run.listing, file);
    std::size_t retry = 0;         // the read's own repetitions
    std::size_t looked_again = 0;  // looks for a file missing for a moment
    for (;;) {
        drive::CopyOutcome copied = copy_once(context, source, copy, limit);
        if (copied.copy) return *copied.copy;
        // What a failed copy wrote goes at once: it takes room that the disk keeps free.
        if (copy != nullptr) {
            std::error_code ignored;
            std::filesystem::remove(*copy, ignored);
        }
        if (copied.over_limit) return CopyDropped{false, std::move(copied.error)};
        if (copied.side == drive::CopySide::copy && copied.disk_full) return CopyDropped{true, std::move(copied.error)};
        if (copied.failure == platform::OpenFailure::not_regular)
            return failed_result(std::string(), std::string(not_regular_note));
        // Only while TaxDome Drive itself is there does a missing file mean it was deleted or
        // renamed: a drive that is away (unplugged, its app signed out) may come back.
        std::error_code ec;
        if (copied.failure == platform::OpenFailure::gone && std::filesystem::is_directory(run.drive_folder, ec)) {
            // Missing for a moment while TaxDome's app replaces it: looked for again first.
            if (looked_again == missing_waits.size() || context.progress.stop.load()) return gone_result();
            context.sleep(missing_waits[looked_again++]);
            continue;
        }
        if (retry == read_waits.size() || context.progress.stop.load()) {
            if (copied.side == drive::CopySide::copy)
                return ApiError{copy_failure_note(context.disk, copied.error), 0, ErrorKind::local};
            return ApiError{read_failure_note(copied.error), 0, ErrorKind::local};
        }
        context.sleep(read_waits[retry++]);
    }
}

std::optional<std::filesystem::path> copy_path(const RunContext& context, const drive::ListedFile& file) {
    const auto* folder = std::get_if<std::filesystem::path>(&context.temp_folder);
    if (folder == nullptr) return std::nullopt;
    return *folder / platform::path_from_utf8(temp_copy_name(file.path));
}

std::variant<std::filesystem::path, std::string> make_temp_folder(const SendEnvironment& env) {
    if (env.temp_folder.empty()) return platform::private_temp_folder(platform::system_temp_folder(), temp_folder_name);
    std::error_code ignored;  // a folder that cannot be made shows as each copy's failure
    std::filesystem::create_directories(env.temp_folder, ignored);
    return env.temp_folder;
}

}  // namespace detail

std::size_t remove_leftover_copies(const std::filesystem::path& folder) {
    std::vector<platform::DirEntry> entries;
    // A folder read only part way still has its read entries looked at.
    if (const auto error = platform::read_directory(folder, platform::EntryDetail::kind_only, entries);
        error && error->kind == platform::DirReadError::Kind::not_opened)
        return 0;
    const unsigned long self = platform::process_id();
    std::size_t removed = 0;
    for (const platform::DirEntry& entry : entries) {
        // Plain files only: a link is never followed nor removed, a folder never emptied.
        if (entry.kind != platform::EntryKind::other || !entry.name_is_text) continue;
        const std::optional<unsigned long> owner = copy_owner(entry.name);
        if (!owner) continue;
        // Another instance still at work keeps its copies. This process has no run going
        // while a new one starts, so its own copies are leftovers too.
        if (*owner != self && platform::process_alive(*owner)) continue;
        std::error_code ec;
        if (std::filesystem::remove(platform::entry_path(folder, entry), ec)) ++removed;
    }
    return removed;
}

std::size_t remove_leftover_copies() {
    const std::filesystem::path base = platform::system_temp_folder();
    const auto folder = platform::private_temp_folder(base, temp_folder_name);
    const auto* in_use = std::get_if<std::filesystem::path>(&folder);
    std::size_t removed = in_use ? remove_leftover_copies(*in_use) : 0;
    // Folders that earlier starts used when the usual one could not be: their copies go, and
    // so do they once empty (a folder that still holds something is left).
    for (const auto& earlier : platform::other_private_temp_folders(base, temp_folder_name, in_use ? *in_use : base)) {
        removed += remove_leftover_copies(earlier);
        std::error_code ec;
        std::filesystem::remove(earlier, ec);
    }
    return removed;
}

std::string temp_copy_name(std::string_view relative_path) {
    // Without a digest (only when the library is broken) the name still holds the process id.
    return std::to_string(platform::process_id()) + "-" + drive::sha256_hex(relative_path);
}

std::string read_failure_note(std::string_view error) {
    return "It could not be read from TaxDome Drive (" + std::string(error) +
           "). Open TaxDome Drive and check that the file opens, then try again.";
}

std::string copy_unreadable_message(std::string_view relative_path, std::string_view error) {
    return "The copy of " + std::string(relative_path) + " could not be read: " + std::string(error);
}

std::string disk_full_note(std::string_view disk, std::string_view error) {
    return "There was no room for its copy on the disk " + std::string(disk) + " of this computer (" +
           std::string(error) + "). Free some space on that disk, then try again.";
}

std::string copy_failure_note(std::string_view disk, std::string_view error) {
    return "Its copy could not be written to the disk " + std::string(disk) + " of this computer (" +
           std::string(error) + "). Check that disk, then try again.";
}

std::string too_large_note(std::string_view disk, std::uint64_t size, std::uint64_t largest) {
    return "It is too large for the disk " + std::string(disk) + " of this computer: its copy needs " +
           disk_size_text(size, true) + ", and that disk can hold at most " + disk_size_text(largest, false) +
           " of copies while it keeps space free for other programs. Move the temporary folder to a larger disk, "
           "then try again.";
}

}  // namespace shiftover::api
