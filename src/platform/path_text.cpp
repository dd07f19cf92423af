/*
 * Gives a path's last component as text, through path_display.
 */
#include "platform/path_text.h"

namespace shiftover::platform {

std::string file_name_text(const std::filesystem::path& path) { return path_display(path.filename()); }

}  // namespace shiftover::platform
