#include "platform/dir_listing.h"

#include <windows.h>

#include <string_view>

#include "platform/text_encoding.h"

namespace shiftover::platform {
namespace {

// The folder as an extended-length pattern ("\\?\C:\deep\folder\*"), so that folders
// deeper than MAX_PATH can be listed. Relative paths are made absolute first.
std::wstring search_pattern(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(dir, ec);
    if (ec) full = dir;
    std::wstring text = full.lexically_normal().make_preferred().native();
    if (!text.empty() && text.back() == L'\\') text.pop_back();
    if (text.rfind(L"\\\\?\\", 0) != 0) {
        if (text.rfind(L"\\\\", 0) == 0)
            text = L"\\\\?\\UNC\\" + text.substr(2);
        else
            text = L"\\\\?\\" + text;
    }
    return text + L"\\*";
}

std::uint64_t join_halves(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace

std::optional<std::string> read_directory(const std::filesystem::path::string_type& dir, EntryDetail detail,
                                          std::vector<DirEntry>& out) {
    return read_directory(std::filesystem::path(dir), detail, out);
}

std::optional<std::string> read_directory(const std::filesystem::path& dir, EntryDetail,
                                          std::vector<DirEntry>& out) {
    out.clear();
    WIN32_FIND_DATAW data;
    const std::wstring pattern = search_pattern(dir);
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // An empty root folder has no "." or "..", so nothing matches: that is no error.
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        return system_error_text(static_cast<int>(error));
    }
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        DirEntry entry;
        const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (reparse && IsReparseTagNameSurrogate(data.dwReserved0))
            entry.kind = EntryKind::link;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            entry.kind = EntryKind::directory;
        else
            entry.kind = EntryKind::other;
        if (entry.kind == EntryKind::other) {
            entry.size = join_halves(data.nFileSizeHigh, data.nFileSizeLow);
            entry.write_ticks =
                join_halves(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
        }
        entry.name = utf8_from_utf16(
            std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()));
        entry.native.assign(name);
        out.push_back(std::move(entry));
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return std::nullopt;
}

std::filesystem::path entry_path(const std::filesystem::path& dir, const DirEntry& entry) {
    return dir / entry.native;
}

void append_entry_name(std::filesystem::path::string_type& dir, const DirEntry& entry) {
    if (dir.empty() || (dir.back() != L'\\' && dir.back() != L'/')) dir.push_back(L'\\');
    dir.append(entry.native);
}

std::string system_error_text(int code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return "Error " + std::to_string(code);
    std::u16string_view view(reinterpret_cast<const char16_t*>(text), length);
    while (!view.empty() && (view.back() == u'\r' || view.back() == u'\n' || view.back() == u' ' ||
                             view.back() == u'.'))
        view.remove_suffix(1);
    std::string result = utf8_from_utf16(view);
    ::LocalFree(text);
    return result;
}

}  // namespace shiftover::platform
