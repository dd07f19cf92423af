#pragma once
// Opening a web page in the user's default browser.
#include <string>

namespace shiftover::platform {

// Starts the system's opener with the address as its only argument, without a shell.
// Only http and https addresses are opened; false when nothing could be started.
bool open_in_browser(const std::string& address);

}  // namespace shiftover::platform
