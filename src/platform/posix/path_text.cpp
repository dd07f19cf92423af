#include "platform/path_text.h"

#include "platform/text_encoding.h"

namespace shiftover::platform {

// Paths here are byte strings; text is taken to be UTF-8, as the system's names are.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_display(const std::filesystem::path& path) { return utf8_from_bytes(path.native()); }

}  // namespace shiftover::platform
