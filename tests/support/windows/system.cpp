/*
 * Puts files and folder listings into states the tests need: a given write time, the read-only
 * attribute, a file held open without sharing, or a listing that breaks off partway. For the last,
 * the FailingFolderReads constructor points platform::find_next_file at a function here and the
 * destructor points it back to the system's. The limit and the counts per listing are globals, so
 * only one such object may be in use at a time.
 */
#include <windows.h>

#include <map>
#include <stdexcept>
#include <string_view>

#include "platform/dir_listing.h"
#include "platform/path_text.h"
#include "platform/windows/find_calls.h"
#include "platform/windows/win_text.h"
#include "support/system.h"

namespace shiftover::testing {
namespace {

constexpr DWORD share_gone = ERROR_NETNAME_DELETED;
std::size_t allowed = 0;
// Entries other than "." and ".." handed out per listing, after the one the listing began with.
std::map<HANDLE, std::size_t> delivered;

// Lets the system read the entry first and then decides whether to pass it on. With allowed at 2,
// the third entry counted for a handle is dropped and the call fails; a listing that ends sooner
// ends with the system's own error.
BOOL WINAPI failing_find_next(HANDLE find, LPWIN32_FIND_DATAW data) {
    if (!::FindNextFileW(find, data)) {
        // Erasing may change the thread's last error, by which a caller tells the end of a listing
        // from a failure.
        const DWORD error = ::GetLastError();
        delivered.erase(find);  // the listing is closed next; its handle may be reused
        ::SetLastError(error);
        return FALSE;
    }
    const std::wstring_view name(data->cFileName);
    if (name == L"." || name == L"..") return TRUE;
    std::size_t& count = delivered[find];
    if (count == allowed) {  // one entry more than allowed: it is lost with the failure
        delivered.erase(find);
        ::SetLastError(share_gone);
        return FALSE;
    }
    ++count;
    return TRUE;
}

// Counts the files below `folder` that cannot be opened without sharing them with anyone.
void count_held(const std::wstring& folder, std::size_t& count) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = folder + L"\\" + name;
        // A junction or link could lead out of the folder, or back into it without end.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            count_held(child, count);
            continue;
        }
        // Share mode 0 clashes with a handle already open for reading, writing or deleting,
        // whatever sharing that handle allows. Other failures, such as denied access, are not
        // counted.
        HANDLE alone = ::CreateFileW(child.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (alone == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_SHARING_VIOLATION) ++count;
        } else {
            ::CloseHandle(alone);
        }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

}  // namespace

void set_write_time(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
    constexpr std::int64_t ticks_1601_to_1970 = 116'444'736'000'000'000;
    // FILETIME counts steps of 100 ns since 1601: 1 second and 250 ns give 116444736000000000 +
    // 10000000 + 2, and the last 50 ns are dropped.
    const std::int64_t ticks = ticks_1601_to_1970 + seconds * 10'000'000 + nanoseconds / 100;
    const FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    // Backup semantics let CreateFileW open a folder as well as a file.
    HANDLE h = ::CreateFileW(platform::extended_length_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
    const bool set = h != INVALID_HANDLE_VALUE && ::SetFileTime(h, nullptr, nullptr, &time);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!set) throw std::runtime_error("cannot set the time of " + platform::path_display(path));
}

std::size_t files_held_open_under(const std::filesystem::path& folder) {
    std::size_t count = 0;
    count_held(platform::extended_length_path(folder), count);
    return count;
}

FailingFolderReads::FailingFolderReads(std::size_t entries) {
    allowed = entries;
    // Handle values come again, so counts left from an earlier listing must not carry over.
    delivered.clear();
    platform::find_next_file = failing_find_next;
}

FailingFolderReads::~FailingFolderReads() { platform::find_next_file = ::FindNextFileW; }

std::string FailingFolderReads::error_text() const { return platform::system_error_text(static_cast<int>(share_gone)); }

void make_read_only(const std::filesystem::path& path) {
    const std::wstring full = platform::extended_length_path(path);
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !::SetFileAttributesW(full.c_str(), attributes | FILE_ATTRIBUTE_READONLY))
        throw std::runtime_error("cannot make " + platform::path_display(path) + " read-only");
}

HeldWithoutSharing::HeldWithoutSharing(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(platform::extended_length_path(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + platform::path_display(path));
    handle_ = reinterpret_cast<std::uintptr_t>(h);
}

HeldWithoutSharing::~HeldWithoutSharing() { release(); }

// May be called early and more than once: clearing handle_ keeps the destructor from closing the
// handle again.
void HeldWithoutSharing::release() {
    if (handle_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = 0;
}

// 0xD800 opens a surrogate pair that the space after it does not complete, so the name is not
// valid UTF-16, though NTFS accepts it.
std::filesystem::path name_that_is_not_text() { return std::wstring{L'b', L'a', L'd', 0xD800, L' ', L'n'}; }

std::string missing_folder_text() { return platform::system_error_text(ERROR_PATH_NOT_FOUND); }

}  // namespace shiftover::testing
