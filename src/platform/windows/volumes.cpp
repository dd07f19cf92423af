#include "platform/volumes.h"

#include <windows.h>

#include "platform/text_encoding.h"
#include "platform/windows/error_mode.h"

namespace shiftover::platform {

std::vector<VolumeLabel> read_volume_labels() {
    std::vector<VolumeLabel> volumes;
    const QuietDriveErrors quiet;  // a card reader or DVD drive without a medium is passed over
    const DWORD mask = ::GetLogicalDrives();
    for (int bit = 0; bit < 26; ++bit) {
        if ((mask & (DWORD{1} << bit)) == 0) continue;
        const wchar_t root[] = {static_cast<wchar_t>(L'A' + bit), L':', L'\\', L'\0'};
        wchar_t name[MAX_PATH + 1] = {};  // 261 UTF-16 units
        // Only the volume's name is asked for; a failure (no medium, no access, a
        // network drive out of reach) skips the letter.
        if (!::GetVolumeInformationW(root, name, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0)) continue;
        std::size_t length = 0;
        while (length < MAX_PATH + 1 && name[length] != L'\0') ++length;
        VolumeLabel volume;
        volume.letter = static_cast<char>('A' + bit);
        volume.label = utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(name), length));
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace shiftover::platform
