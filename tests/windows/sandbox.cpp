/*
 * Makes, fills and deletes test folders through Win32 calls, turning paths into their
 * extended-length form first so that MAX_PATH does not limit depth. The helpers report a folder or
 * file they cannot make as false, and the sandbox turns that into an exception, so a test stops at
 * a failed setup. Its constructor clears and creates a root of its own, and its destructor deletes
 * that root through the same recursive removal, which reports nothing.
 */
#include "sandbox.h"

#include "deep_files.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "platform/windows/win_text.h"

namespace windows_test {
namespace {

using shiftover::platform::extended_length_path;

}  // namespace

bool make_folders(const std::filesystem::path& path) {
    const std::wstring full = extended_length_path(path);
    // Every prefix ending before a separator, after the \\?\C:\ part.
    for (std::size_t at = full.find(L'\\', 7); at != std::wstring::npos; at = full.find(L'\\', at + 1)) {
        // CreateDirectoryW makes one level at a time, so parents go first: for \\?\C:\a\b the loop
        // makes \\?\C:\a, and the call after it makes the full path. A level that already exists
        // is no failure.
        const std::wstring part = full.substr(0, at);
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return ::CreateDirectoryW(full.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

bool write_file(const std::filesystem::path& path, std::string_view content) {
    if (!make_folders(path.parent_path())) return false;
    HANDLE h = ::CreateFileW(extended_length_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    // A short write counts as failure. So does content of 4 GiB or more: the cast cuts the size
    // down, and the count written cannot equal the full size.
    const bool ok = ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr) &&
                    wrote == content.size();
    ::CloseHandle(h);
    return ok;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(extended_length_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    ::CloseHandle(h);
    // An empty file gives an empty string, which differs from the nullopt of a file that cannot be
    // opened.
    return content;
}

void remove_tree(const std::filesystem::path& path) {
    const std::wstring full = extended_length_path(path);
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW((full + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = full + L"\\" + name;
            const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            // Only real folders are entered; descending through a junction would delete the files
            // of its target. Plain files lose their attributes first because DeleteFileW refuses
            // read-only ones.
            if (folder && !reparse) {
                remove_tree(std::filesystem::path(child));
            } else if (folder) {
                ::RemoveDirectoryW(child.c_str());  // a junction or link: only the link goes
            } else {
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(child.c_str());
            }
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(full.c_str());
}

}  // namespace windows_test

namespace drive_test {

using windows_test::make_folders;
using windows_test::remove_tree;
using windows_test::write_file;

Sandbox::Sandbox() {
    static std::atomic<int> count{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
    // The process id keeps test programs running at once apart, and the counter keeps sandboxes
    // within one apart: the second in process 4120 is shiftover-test-4120-2.
    root_ = std::filesystem::path(std::wstring(temp, length)) /
            (L"shiftover-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count));
    // Process ids are reused, so a run that ended early may have left a folder of this name.
    remove_tree(root_);
    if (!make_folders(root_)) throw std::runtime_error("cannot make the sandbox");
}

Sandbox::~Sandbox() { remove_tree(root_); }

std::filesystem::path Sandbox::dir(const std::filesystem::path& relative) const {
    // The argument must be relative: an absolute path would replace the root, and the destructor
    // would not remove what was made there.
    const auto path = root_ / relative;
    if (!make_folders(path)) throw std::runtime_error("cannot make a folder");
    return path;
}

std::filesystem::path Sandbox::file(const std::filesystem::path& relative, std::string_view content) const {
    const auto path = root_ / relative;
    if (!write_file(path, content)) throw std::runtime_error("cannot write a file");
    return path;
}

}  // namespace drive_test
