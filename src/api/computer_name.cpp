/*
 * Finds the computer's name; the environment's value is returned as it stands, while program
 * output is repaired and trimmed first.
 */
#include "api/computer_name.h"

#include "api/text_util.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace shiftover::api {

std::string computer_name() {
    if (auto name = platform::env_text("COMPUTERNAME")) return *name;
    const auto output = platform::run_and_capture({"hostname"});
    if (!output) return {};
    return std::string(trim_space(utf8_replace_invalid(*output)));
}

}  // namespace shiftover::api
