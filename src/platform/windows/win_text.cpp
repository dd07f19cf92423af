#include "platform/windows/win_text.h"

#include <windows.h>

#include "platform/text_encoding.h"

namespace shiftover::platform {

std::wstring wide_from_utf8(std::string_view text) {
    const std::u16string units = utf16_from_utf8(text);
    return std::wstring(units.begin(), units.end());
}

std::string utf8_from_wide(std::wstring_view text) {
    return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring extended_length_path(const std::filesystem::path& path) {
    std::wstring text = path.native();
    for (auto& c : text)
        if (c == L'/') c = L'\\';
    // \\?\ and \\.\ paths go to the system as they are: nothing may be normalised in them.
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return text;
    const auto drive_absolute = [](const std::wstring& t) { return t.size() >= 3 && t[1] == L':' && t[2] == L'\\'; };
    const auto network = [](const std::wstring& t) { return t.starts_with(L"\\\\"); };
    if (!drive_absolute(text) && !network(text)) {
        // Relative, or relative to a drive's current folder: the system completes it.
        const DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
        if (size == 0) return text;
        std::wstring full(size, L'\0');
        full.resize(::GetFullPathNameW(text.c_str(), size, full.data(), nullptr));
        text = std::move(full);
    }
    // Only "." and ".." pieces are resolved here: the system's own clean-up would also drop
    // trailing dots and spaces, which names may have (a folder synced from a Mac, say). A
    // network path is resolved after its leading pair, which the library would merge.
    const bool on_network = network(text);
    text = std::filesystem::path(on_network ? text.substr(2) : text).lexically_normal().native();
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();  // it would name another entry
    if (on_network) return L"\\\\?\\UNC\\" + text;
    if (drive_absolute(text)) return L"\\\\?\\" + text;
    return text;  // not a form the extended prefix can express: left to the system
}

}  // namespace shiftover::platform
