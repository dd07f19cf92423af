/*
 * Finds a name for this computer, asking the environment first so that a program starts only when
 * needed; its output is mended before trimming.
 */
#include "api/computer_name.h"

#include "platform/environment.h"
#include "platform/plain_text.h"
#include "platform/process.h"
#include "platform/text_encoding.h"

namespace shiftover::api {

std::string computer_name() {
    if (auto name = platform::env_text("COMPUTERNAME")) return *name;
    const auto output = platform::run_and_capture({"hostname"});
    if (!output) return {};
    return std::string(platform::trim(platform::utf8_from_bytes(*output)));
}

}  // namespace shiftover::api
