/*
 * Reads environment variables as text or as paths, and answers questions about processes and the
 * operating system.
 */
#include "platform/environment.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

#include "platform/text_encoding.h"

namespace shiftover::platform {
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    // Text in another encoding counts as unset; `env_path` keeps such bytes, since file names need
    // not be UTF-8.
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

bool process_alive(unsigned long id) {
    // Ids 0 and below, and those beyond pid_t, name process groups or nothing at all.
    if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 delivers nothing and only checks whether the process could be signalled. One that
    // has ended but has not been waited for still counts as alive.
    if (::kill(static_cast<pid_t>(id), 0) == 0) return true;
    return errno == EPERM;  // there, but another user's
}

const char* os_name() {
#if defined(__APPLE__)
    return "macos";
#elif defined(__linux__)
    return "linux";
#else
    return "unix";
#endif
}

}  // namespace shiftover::platform
