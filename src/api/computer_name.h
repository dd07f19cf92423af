#pragma once
#include <string>

namespace shiftover::api {

// The name this computer goes by, sent with the connection code: "COMPUTERNAME" when set,
// else what the "hostname" program prints (started without a shell), trimmed; else "".
// Blocks while the program runs: call it on a task thread.
std::string computer_name();

}  // namespace shiftover::api
