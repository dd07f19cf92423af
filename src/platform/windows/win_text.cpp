#include "platform/windows/win_text.h"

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
    const std::wstring& given = path.native();
    // \\?\ and \\.\ paths go to the system as they are: nothing may be normalised in them.
    if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) full = path;
    std::wstring text = full.lexically_normal().make_preferred().native();
    // A trailing separator would make the extended form name something else.
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + text.substr(2);
    if (text.size() >= 2 && text[1] == L':') return L"\\\\?\\" + text;
    return text;  // not a path the extended form can express: left to the system
}

}  // namespace shiftover::platform
