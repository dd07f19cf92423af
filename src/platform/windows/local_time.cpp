#include "platform/local_time.h"

#include <windows.h>

namespace shiftover::platform {

std::optional<LocalReading> local_time_now() {
    // GetLocalTime follows the time zone and daylight saving as the system has them now.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalReading{static_cast<int>(now.wDayOfWeek), static_cast<int>(now.wHour), static_cast<int>(now.wMinute)};
}

std::optional<LocalDate> local_date_at(std::int64_t unix_seconds) {
    // A FILETIME counts 100-nanosecond ticks from 1601; SYSTEMTIME reaches the year 30827.
    constexpr std::int64_t seconds_1601_to_1970 = 11644473600;
    constexpr std::int64_t ticks_per_second = 10000000;
    constexpr std::int64_t last_second = 922314988799;  // 30827-12-31 23:59:59, seconds since 1601
    if (unix_seconds < -seconds_1601_to_1970 || unix_seconds > last_second - seconds_1601_to_1970) return std::nullopt;
    ULARGE_INTEGER ticks{};
    ticks.QuadPart = static_cast<ULONGLONG>(unix_seconds + seconds_1601_to_1970) * ticks_per_second;
    const FILETIME moment{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME utc{};
    if (!FileTimeToSystemTime(&moment, &utc)) return std::nullopt;
    // The zone set now, with its daylight-saving dates placed in the moment's year. (The
    // call that would take that year's own rules is not there on every system the program
    // is tested on: Wine exports it unimplemented, and calling it ends the process.)
    SYSTEMTIME local{};
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::nullopt;
    return LocalDate{static_cast<int>(local.wYear), static_cast<unsigned>(local.wMonth),
                     static_cast<unsigned>(local.wDay)};
}

}  // namespace shiftover::platform
