/*
 * Hands a web address to explorer, which opens the default browser.
 */
#include "platform/browser.h"

#include "platform/process.h"

namespace shiftover::platform {

bool open_in_browser(const std::string& address) {
    // Explorer would also open local paths, so other text stops here.
    if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) return false;
    return start_program({"explorer", address});
}

}  // namespace shiftover::platform
