#include "platform/shell_open.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/win_text.h"

namespace shiftover::platform {

bool open_url_with_shell(const std::string& url) {
    if (url.empty() || url.front() == '-') return false;
    // The handler may be a shell extension that needs COM on this thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wide = wide_from_utf8(url);
    // Values up to 32 mean no program is registered for the URL, or the call failed.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) ::CoUninitialize();
    return result > 32;
}

}  // namespace shiftover::platform
