#include "platform/dynamic_library.h"

#include <windows.h>

#include "platform/dir_listing.h"
#include "platform/windows/win_text.h"

namespace shiftover::platform {
namespace {

// The folder of this program's own file, with a trailing backslash.
std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

// The HTTP library built with Schannel, shipped beside the program.
const char* system_tls_http_library() { return "libcurl-schannel.dll"; }

// A bare name is taken from the program's own folder, by its full path: the search path
// (current folder, PATH) is never asked, and the library's own imports come from System32.
void* open_library(const char* name, std::string& error) {
    std::wstring path = wide_from_utf8(name);
    if (path.find_first_of(L"\\/") == std::wstring::npos) {
        const std::wstring folder = program_folder();
        if (folder.empty()) {
            error = std::string("cannot load ") + name + ": the program's folder is unknown";
            return nullptr;
        }
        path = folder + path;
    }
    HMODULE handle = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (handle == nullptr)
        error = "cannot load " + utf8_from_wide(path) + ": " + system_error_text(static_cast<int>(::GetLastError()));
    return reinterpret_cast<void*>(handle);
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace shiftover::platform
