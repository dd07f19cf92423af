#pragma once
// Handing a URL (such as a mailto: link) to the program this computer has registered for it.
#include <string>

namespace shiftover::platform {

// True when the system took the URL: a handler was asked to open it. False when there is
// none, it could not be started, or the URL was refused (one beginning with "-" could be
// read as an option by the opener).
bool open_url_with_shell(const std::string& url);

}  // namespace shiftover::platform
