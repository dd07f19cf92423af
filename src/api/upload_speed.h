#pragma once
// The upload speed the user chose for a sending run, and which limit applies at a given
// local time. Pure: the caller reads the clock (through the platform layer) and passes the
// broken-down local time in, so a clock that jumps (daylight saving, a changed time zone)
// simply gives another answer on the next call.
#include <string_view>
#include <variant>

namespace shiftover::api {

enum class SpeedMode {
    automatic,  // leave room for the office: the delay-based controller sets the rate
    full,       // as fast as possible
    at_most,    // at most `mbit` Mbit/s
};

struct UploadSpeed {
    SpeedMode mode = SpeedMode::automatic;
    double mbit = 20.0;  // the limit of `at_most`, in Mbit/s (10^6 bits a second)
    // Outside office hours, `automatic` and `at_most` give way to full speed.
    bool full_outside_office_hours = false;
    friend bool operator==(const UploadSpeed&, const UploadSpeed&) = default;
};

// The limit text accepted: from 0.5 to 1000 Mbit/s.
inline constexpr double min_mbit = 0.5;
inline constexpr double max_mbit = 1000.0;
inline constexpr std::string_view mbit_message = "Enter a speed from 0.5 to 1000 Mbit/s, such as 20 or 2.5.";

// A limit typed by the user: digits with at most one decimal separator, "." or "," (so
// "2,5" is 2.5), spaces around it ignored. Anything else (empty, letters, a sign, an
// exponent, out of range) is `mbit_message`. A separator followed by exactly three digits
// after a whole part other than 0 ("1,000", "2.500") is refused as well: read as a decimal
// point or as a thousands separator it means two speeds a thousand times apart.
struct MbitError {
    std::string_view message;
    friend bool operator==(const MbitError&, const MbitError&) = default;
};
std::variant<double, MbitError> parse_mbit(std::string_view text);

// A local time, broken down as the C library does: `weekday` 0 is Sunday .. 6 Saturday.
struct LocalTime {
    int weekday = 0;
    int hour = 0;
    int minute = 0;
};

// Weekdays (Monday to Friday) from 7:00 up to, not including, 18:00.
bool in_office_hours(const LocalTime& time);

// What governs the sending at one moment.
enum class LimitKind {
    none,       // as fast as possible
    automatic,  // the delay-based controller
    at_most,    // a fixed limit of `mbit`
};
struct AppliedLimit {
    LimitKind kind = LimitKind::automatic;
    double mbit = 0.0;  // for `at_most`
    friend bool operator==(const AppliedLimit&, const AppliedLimit&) = default;
};
AppliedLimit limit_at(const UploadSpeed& speed, const LocalTime& time);

}  // namespace shiftover::api
