// Files and folders at any depth, through the extended-length paths that the standard
// library does not use.
#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "platform/path_text.h"
#include "platform/temp_folder.h"
#include "platform/windows/win_text.h"
#include "support/sandbox.h"

namespace shiftover::testing {

using platform::extended_length_path;

// The name joins the process id and a counter, as in "shiftover-test-412-1". The counter is
// atomic, so threads that call this at once get different numbers.
std::filesystem::path make_temp_root() {
    static std::atomic<int> count{0};
    for (;;) {
        auto root = platform::system_temp_folder() /
                    (L"shiftover-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count));
        if (::CreateDirectoryW(extended_length_path(root).c_str(), nullptr)) return root;
        // A name already taken, perhaps left by an earlier process with the same id, only leads to
        // the next number. Any other error would come back each time, so it ends the loop.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make the sandbox");
    }
}

bool make_folders(const std::filesystem::path& path) {
    const std::wstring full = extended_length_path(path);
    // Every prefix ending before a separator, after the \\?\C:\ (or \\?\UNC\server\share\) part.
    const std::size_t first = full.starts_with(L"\\\\?\\UNC\\") ? full.find(L'\\', full.find(L'\\', 8) + 1) : 7;
    // For \\?\C:\a\b the search starts at index 7, just past the root's separator, so the loop
    // makes \\?\C:\a. No separator follows the last part, which is left to the call after the
    // loop.
    for (std::size_t at = full.find(L'\\', first); at != std::wstring::npos; at = full.find(L'\\', at + 1)) {
        const std::wstring part = full.substr(0, at);
        // A folder that exists already is no failure, so calls for paths with common parents can
        // follow one another.
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return ::CreateDirectoryW(full.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    const auto fail = [&] { throw std::runtime_error("cannot write " + platform::path_display(path)); };
    if (!make_folders(path.parent_path())) fail();
    // Share mode 0 keeps others from opening the file until it is closed, and CREATE_ALWAYS
    // empties one that exists.
    HANDLE h = ::CreateFileW(extended_length_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail();
    std::size_t written = 0;
    bool ok = true;
    // With no bytes the loop does not run and `ok` stays true, which leaves an empty file as a
    // success.
    while (ok && written < bytes.size()) {
        // WriteFile takes a 32-bit length, which a size_t may exceed, so at most 1 MiB goes at a
        // time: 2.5 MiB takes three calls.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
        DWORD wrote = 0;
        // A short write counts as a failure, so the loop cannot go round without progress.
        ok = ::WriteFile(h, bytes.data() + written, piece, &wrote, nullptr) && wrote == piece;
        written += wrote;
    }
    ::CloseHandle(h);
    // Thrown only after the handle is closed, so a failed write does not keep the file open.
    if (!ok) fail();
}

std::string read_file(const std::filesystem::path& path) {
    // Shared for writing and deleting too: a child may replace the file while it is read.
    HANDLE h = ::CreateFileW(extended_length_path(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    ::CloseHandle(h);
    return content;
}

// Works from the bottom up, because RemoveDirectoryW takes only empty folders. Failures are not
// reported: what cannot be removed stays, and a path that does not exist is passed over.
void remove_tree(const std::filesystem::path& path) {
    const std::wstring full = extended_length_path(path);
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW((full + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // In a do-while loop `continue` goes to the condition, so the search still moves on.
            // Following "." or ".." would recurse without end or climb out of the tree.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = full + L"\\" + name;
            const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            // Only a real folder is entered; a link to one has the reparse attribute too, and
            // entering it would empty its target. Files lose their attributes before they are
            // deleted, since DeleteFileW refuses a read-only file.
            if (folder && !reparse) {
                remove_tree(child);
            } else if (folder) {
                ::RemoveDirectoryW(child.c_str());  // a junction or link: only the link goes
            } else {
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(child.c_str());
            }
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_DIRECTORY);
    ::RemoveDirectoryW(full.c_str());
}

}  // namespace shiftover::testing
