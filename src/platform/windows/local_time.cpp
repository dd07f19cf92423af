#include "platform/local_time.h"

#include <windows.h>

namespace shiftover::platform {

std::optional<LocalReading> local_time_now() {
    // GetLocalTime follows the time zone and daylight saving as the system has them now.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalReading{static_cast<int>(now.wDayOfWeek), static_cast<int>(now.wHour), static_cast<int>(now.wMinute)};
}

}  // namespace shiftover::platform
