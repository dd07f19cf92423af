/*
 * Lists and changes this process's environment through the wide-character Windows calls,
 * converting between UTF-8 and UTF-16; a path value is passed on unconverted, so even one that is
 * not valid text arrives whole.
 */
#include <windows.h>

#include <cwchar>

#include "platform/windows/win_text.h"
#include "support/environment.h"

namespace shiftover::testing {

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    // The entries lie one after another, each ended by a null; the step goes past that null, and
    // an empty entry marks the end.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
        entries.push_back(platform::utf8_from_wide(entry));
    ::FreeEnvironmentStringsW(block);
    return entries;
}

void set_env_path(const char* name, const std::filesystem::path& value) {
    ::SetEnvironmentVariableW(platform::wide_from_utf8(name).c_str(), value.c_str());
}

void set_env_text(const char* name, const std::string& value) {
    ::SetEnvironmentVariableW(platform::wide_from_utf8(name).c_str(), platform::wide_from_utf8(value).c_str());
}

// A null value removes the variable, where an empty text would be a value to set.
void unset_env(const char* name) { ::SetEnvironmentVariableW(platform::wide_from_utf8(name).c_str(), nullptr); }

}  // namespace shiftover::testing
