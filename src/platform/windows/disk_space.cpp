#include "platform/disk_space.h"

#include <string>

#include "platform/path_text.h"
#include "platform/windows/disk_calls.h"

namespace shiftover::platform {

DiskCalls& disk_calls() {
    static DiskCalls calls;
    return calls;
}

std::optional<DiskSpace> disk_space(const std::filesystem::path& folder) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER total_free{};
    // The folder itself is asked, not its drive: a share or a mounted folder has room of its own,
    // and `available` counts the user's quota.
    std::wstring asked = folder.wstring();
    if (!asked.empty() && asked.back() != L'\\' && asked.back() != L'/') asked.push_back(L'\\');
    if (!disk_calls().free_space(asked.c_str(), &available, &total, &total_free)) return std::nullopt;
    if (total.QuadPart == 0) return std::nullopt;
    DiskSpace space;
    space.free = available.QuadPart;
    space.size = total.QuadPart;
    // NTFS allocates 4 KiB clusters on nearly every disk; rounding to them is enough here.
    space.block = 4096;
    return space;
}

std::string disk_name(const std::filesystem::path& folder) {
    std::wstring volume(MAX_PATH + 1, L'\0');
    if (!disk_calls().volume_path(folder.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return path_display(folder);
    if (const auto end = volume.find(L'\0'); end != std::wstring::npos) volume.resize(end);
    // "C:\" is known as "C:", "\\server\share\" as "\\server\share".
    while (volume.size() > 2 && (volume.back() == L'\\' || volume.back() == L'/')) volume.pop_back();
    if (volume.empty()) return path_display(folder);
    return path_display(std::filesystem::path(volume));
}

}  // namespace shiftover::platform
