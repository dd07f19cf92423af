#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <system_error>

#include "platform/file_dialog.h"

namespace shiftover::platform {

std::optional<std::filesystem::path> downloads_folder() {
    wchar_t* found = nullptr;
    // The folder as the user has placed it (it may have been moved to another drive).
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &found);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && found != nullptr) folder = std::filesystem::path(found);
    ::CoTaskMemFree(found);
    std::error_code ignored;
    if (folder && !std::filesystem::is_directory(*folder, ignored)) return std::nullopt;
    return folder;
}

}  // namespace shiftover::platform
