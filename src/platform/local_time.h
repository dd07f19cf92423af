#pragma once
// This computer's local time, broken down, read afresh on each call: a clock set anew, a
// change of daylight saving or of the time zone shows in the next reading.
#include <optional>

namespace shiftover::platform {

struct LocalReading {
    int weekday = 0;  // 0 Sunday .. 6 Saturday
    int hour = 0;     // 0 .. 23
    int minute = 0;   // 0 .. 59
};

// Nothing when the system cannot say.
std::optional<LocalReading> local_time_now();

}  // namespace shiftover::platform
