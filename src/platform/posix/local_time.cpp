#include "platform/local_time.h"

#include <ctime>
#include <mutex>

namespace shiftover::platform {

std::optional<LocalReading> local_time_now() {
    // The time zone is read again each time: a zone changed while the program runs holds
    // from the next reading on. One reading at a time: tzset writes the C library's zone
    // globals, which localtime_r of another thread reads.
    static std::mutex reading;
    const std::lock_guard lock(reading);
    tzset();
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return std::nullopt;
    std::tm parts{};
    if (localtime_r(&now, &parts) == nullptr) return std::nullopt;
    return LocalReading{parts.tm_wday, parts.tm_hour, parts.tm_min};
}

}  // namespace shiftover::platform
