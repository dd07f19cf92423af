#include "platform/shell_open.h"

#include <windows.h>
#include <shellapi.h>

namespace shiftover::platform {

bool open_url_with_shell(const std::string& url) {
    if (url.empty() || url.front() == '-') return false;
    const int n = MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, nullptr, 0);
    if (n <= 1) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, wide.data(), n);
    // Values up to 32 mean no program is registered for the URL, or the call failed.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace shiftover::platform
