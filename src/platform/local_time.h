#pragma once
// This computer's local time, broken down, read afresh on each call: a clock set anew, a
// change of daylight saving or of the time zone shows in the next reading.
#include <cstdint>
#include <optional>

namespace shiftover::platform {

struct LocalReading {
    int weekday = 0;  // 0 Sunday .. 6 Saturday
    int hour = 0;     // 0 .. 23
    int minute = 0;   // 0 .. 59
};

// Nothing when the system cannot say.
std::optional<LocalReading> local_time_now();

struct LocalDate {
    int year = 0;
    unsigned month = 0;  // 1 .. 12
    unsigned day = 0;    // 1 .. 31
};

// The date this computer's calendar shows at a moment given in seconds since 1970 (UTC): in
// its time zone as set now, with the daylight saving that zone has at that moment. Nothing
// when the system cannot say.
std::optional<LocalDate> local_date_at(std::int64_t unix_seconds);

}  // namespace shiftover::platform
