#include "platform/environment.h"

#include <windows.h>

#include "platform/windows/win_text.h"

namespace shiftover::platform {
namespace {

// The variable's UTF-16 value, read through the wide call so that no code page is involved.
std::optional<std::wstring> wide_value(const char* name) {
    std::wstring wide_name;
    for (const char* p = name; *p != '\0'; ++p) wide_name.push_back(static_cast<unsigned char>(*p));
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;  // not set (an empty value gives a size of 1)
    for (;;) {
        std::wstring value(size, L'\0');
        ::SetLastError(ERROR_SUCCESS);
        const DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
        if (got == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        if (got < size) {
            value.resize(got);
            return value;
        }
        size = got;  // grew meanwhile
    }
}

bool has_lone_surrogate(const std::wstring& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        else if (u >= 0xD800 && u <= 0xDFFF)
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
    const auto value = wide_value(name);
    if (!value || has_lone_surrogate(*value)) return std::nullopt;
    return utf8_from_wide(*value);
}

std::optional<std::filesystem::path> env_path(const char* name) {
    auto value = wide_value(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(std::move(*value));
}

unsigned long process_id() { return static_cast<unsigned long>(::GetCurrentProcessId()); }

bool process_alive(unsigned long id) {
    if (id == 0 || id > 0xFFFFFFFFul) return false;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to look at
    // An ended process whose handle someone still holds can be opened, but is signalled.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

const char* os_name() { return "windows"; }

}  // namespace shiftover::platform
