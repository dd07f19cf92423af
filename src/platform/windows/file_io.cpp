#include "platform/file_io.h"

#include <windows.h>

#include "platform/dir_listing.h"
#include "platform/windows/win_text.h"

namespace shiftover::platform {
namespace {
HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::string last_error_text() { return system_error_text(static_cast<int>(::GetLastError())); }
// ERROR_DISK_QUOTA_EXCEEDED: the user's quota on the disk, which mingw-w64's headers lack.
constexpr DWORD disk_quota_exceeded = 1295;
bool no_space(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == disk_quota_exceeded;
}
}  // namespace

InputFile::~InputFile() {
    if (handle_ != -1) ::CloseHandle(handle_of(handle_));
}

std::optional<OpenError> InputFile::open(const std::filesystem::path& path) {
    if (handle_ != -1) ::CloseHandle(handle_of(handle_));
    handle_ = -1;
    // Others may keep reading, writing or renaming the file while it is read.
    // The extended-length form reaches files below folders deeper than 260 characters.
    HANDLE h = ::CreateFileW(extended_length_path(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A folder cannot be opened as a file: Windows refuses it as access denied, which
        // would otherwise read as a failure that may pass.
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD attributes = ::GetFileAttributesW(extended_length_path(path).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return OpenError{OpenFailure::not_regular, std::string(not_regular_text)};
        }
        // A sharing or lock violation (another program has the file) is a failure that may pass.
        const bool gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return OpenError{gone ? OpenFailure::gone : OpenFailure::other, system_error_text(static_cast<int>(error))};
    }
    // Only a file on a disk is a document: never a pipe, a console or another device.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD type = ::GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(h);
        if (type == FILE_TYPE_UNKNOWN && error != ERROR_SUCCESS)
            return OpenError{OpenFailure::other, system_error_text(static_cast<int>(error))};
        return OpenError{OpenFailure::not_regular, std::string(not_regular_text)};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(h);
        return OpenError{OpenFailure::other, system_error_text(static_cast<int>(error))};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(h);
        return OpenError{OpenFailure::not_regular, std::string(not_regular_text)};
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return std::nullopt;
}

IoResult InputFile::read(void* buffer, std::size_t size) {
    DWORD got = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!::ReadFile(handle_of(handle_), buffer, want, &got, nullptr)) return {0, last_error_text()};
    return {got, std::nullopt};
}

OutputFile::~OutputFile() { (void)close(); }

std::optional<std::string> OutputFile::create(const std::filesystem::path& path) {
    (void)close();
    out_of_space_ = false;
    // Plain attributes: the same class writes the report the user keeps, not only copies.
    HANDLE h = ::CreateFileW(extended_length_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    handle_ = h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        out_of_space_ = no_space(error);
        return system_error_text(static_cast<int>(error));
    }
    return std::nullopt;
}

std::optional<std::string> OutputFile::write_all(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD wrote = 0;
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!::WriteFile(handle_of(handle_), p, chunk, &wrote, nullptr)) {
            const DWORD error = ::GetLastError();
            out_of_space_ = no_space(error);
            return system_error_text(static_cast<int>(error));
        }
        p += wrote;
        size -= wrote;
    }
    return std::nullopt;
}

std::optional<std::string> OutputFile::close() {
    if (handle_ == -1) return std::nullopt;
    HANDLE h = handle_of(handle_);
    handle_ = -1;
    if (!::CloseHandle(h)) {
        const DWORD error = ::GetLastError();
        out_of_space_ = no_space(error);
        return system_error_text(static_cast<int>(error));
    }
    return std::nullopt;
}

}  // namespace shiftover::platform
