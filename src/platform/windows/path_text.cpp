/*
 * Passes wide strings between std::filesystem::path and the UTF-8 helpers, so path's own
 * narrow-character conversion never comes in.
 */
#include "platform/path_text.h"

#include "platform/windows/win_text.h"

namespace shiftover::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide_from_utf8(text)); }

std::string path_display(const std::filesystem::path& path) { return utf8_from_wide(path.native()); }

}  // namespace shiftover::platform
