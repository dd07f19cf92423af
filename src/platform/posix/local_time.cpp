#include "platform/local_time.h"

#include <ctime>
#include <limits>
#include <mutex>

namespace shiftover::platform {
namespace {

// The moment broken down in the time zone as it is set now. The zone is read again each
// time: a zone changed while the program runs holds from the next reading on. One reading
// at a time: tzset writes the C library's zone globals, which localtime_r of another thread
// reads.
std::optional<std::tm> local_parts(std::time_t moment) {
    static std::mutex reading;
    const std::lock_guard lock(reading);
    tzset();
    std::tm parts{};
    if (localtime_r(&moment, &parts) == nullptr) return std::nullopt;
    return parts;
}

}  // namespace

std::optional<LocalReading> local_time_now() {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return std::nullopt;
    const auto parts = local_parts(now);
    if (!parts) return std::nullopt;
    return LocalReading{parts->tm_wday, parts->tm_hour, parts->tm_min};
}

std::optional<LocalDate> local_date_at(std::int64_t unix_seconds) {
    if (unix_seconds < std::numeric_limits<std::time_t>::min() ||
        unix_seconds > std::numeric_limits<std::time_t>::max())
        return std::nullopt;
    const auto parts = local_parts(static_cast<std::time_t>(unix_seconds));
    if (!parts) return std::nullopt;
    return LocalDate{parts->tm_year + 1900, static_cast<unsigned>(parts->tm_mon + 1),
                     static_cast<unsigned>(parts->tm_mday)};
}

}  // namespace shiftover::platform
