#include "platform/path_text.h"

#include "platform/text_encoding.h"

namespace shiftover::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
    const std::u16string units = utf16_from_utf8(text);
    return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

std::string path_display(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    return utf8_from_utf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

}  // namespace shiftover::platform
