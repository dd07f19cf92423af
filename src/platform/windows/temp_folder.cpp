#include "platform/temp_folder.h"

#include <windows.h>

#include <string>

#include "platform/dir_listing.h"

namespace shiftover::platform {

std::filesystem::path system_temp_folder() {
    // The user's own %TEMP% (under the profile), which other users cannot open.
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
    return std::filesystem::path(std::wstring(buffer, length));
}

std::variant<std::filesystem::path, std::string> private_temp_folder(const std::filesystem::path& base,
                                                                     std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    const std::filesystem::path folder = base / std::filesystem::path(std::u8string(name.begin(), name.end()));
    if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) return system_error_text(static_cast<int>(error));
        // Only a real folder is used, never a junction or link planted in its place.
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return system_error_text(static_cast<int>(::GetLastError()));
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return std::string("The folder for temporary copies is not a plain folder");
    }
    return folder;
}

}  // namespace shiftover::platform
