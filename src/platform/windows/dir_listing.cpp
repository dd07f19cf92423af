#include "platform/dir_listing.h"

#include <windows.h>

#include <string_view>

#include "platform/windows/entry_kind.h"
#include "platform/windows/error_mode.h"
#include "platform/windows/find_calls.h"
#include "platform/windows/win_text.h"

namespace shiftover::platform {
namespace {

std::uint64_t join_halves(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// False when the name holds a surrogate that is not one half of a pair.
bool is_valid_utf16(std::wstring_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const wchar_t unit = name[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

EntryKind entry_kind(std::uint32_t attributes, std::uint32_t reparse_tag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag)))
        return EntryKind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
    return EntryKind::other;
}

FindNextCall find_next_file = ::FindNextFileW;

std::optional<DirReadError> read_directory(const std::filesystem::path& dir, EntryDetail detail,
                                           std::vector<DirEntry>& out) {
    return read_directory(dir.native(), detail, out);
}

// Sizes and times come with every entry of the listing, so both details cost the same.
std::optional<DirReadError> read_directory(const std::filesystem::path::string_type& dir, EntryDetail,
                                           std::vector<DirEntry>& out) {
    // The extended-length form lets folders deeper than 260 characters be listed.
    std::wstring pattern = extended_length_path(std::filesystem::path(dir));
    if (pattern.empty() || pattern.back() != L'\\') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW data;
    const QuietDriveErrors quiet;  // a folder chosen on a drive without a medium fails, unasked
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        out.clear();
        const DWORD error = ::GetLastError();
        // An empty drive root has no "." or "..", so nothing matches: that is no error.
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        return DirReadError{DirReadError::Kind::not_opened, system_error_text(static_cast<int>(error))};
    }
    std::size_t used = 0;
    std::optional<DirReadError> failure;
    for (;;) {
        const std::wstring_view name(data.cFileName);
        if (name != L"." && name != L"..") {
            if (used == out.size()) out.emplace_back();
            DirEntry& entry = out[used++];
            entry.kind = entry_kind(data.dwFileAttributes, data.dwReserved0);
            entry.size = 0;
            entry.write_ticks = 0;
            if (entry.kind == EntryKind::other) {
                entry.size = join_halves(data.nFileSizeHigh, data.nFileSizeLow);
                entry.write_ticks = join_halves(data.ftLastWriteTime.dwHighDateTime,
                                                data.ftLastWriteTime.dwLowDateTime);
            }
            entry.name = utf8_from_wide(name);
            entry.name_is_text = is_valid_utf16(name);
            entry.native.assign(name);
        }
        if (!find_next_file(find, &data)) {
            // The end of the list, or a failure part way (a share that went away): the
            // entries after it are lost, and the caller must hear of it.
            const DWORD error = ::GetLastError();
            if (error != ERROR_NO_MORE_FILES)
                failure = DirReadError{DirReadError::Kind::incomplete, system_error_text(static_cast<int>(error))};
            break;
        }
    }
    ::FindClose(find);
    out.resize(used);
    return failure;
}

std::filesystem::path entry_path(const std::filesystem::path& dir, const DirEntry& entry) { return dir / entry.native; }

void append_entry_name(std::filesystem::path::string_type& dir, const DirEntry& entry) {
    if (dir.empty() || (dir.back() != L'\\' && dir.back() != L'/')) dir.push_back(L'\\');
    dir.append(entry.native);
}

std::string system_error_text(int code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return "Error " + std::to_string(code);
    std::wstring_view view(text, length);
    while (!view.empty() &&
           (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ' || view.back() == L'.'))
        view.remove_suffix(1);
    std::string result = utf8_from_wide(view);
    ::LocalFree(text);
    return result;
}

}  // namespace shiftover::platform
