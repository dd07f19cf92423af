#include "platform/shell_open.h"

#include "platform/process.h"

namespace shiftover::platform {

// The desktop's URL opener, started without a shell, the URL as its one argument.
bool open_url_with_shell(const std::string& url) {
    if (url.empty() || url.front() == '-') return false;
    return start_program({"xdg-open", url});
}

}  // namespace shiftover::platform
