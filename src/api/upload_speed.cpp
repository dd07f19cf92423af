/*
 * Turns typed text into a speed and picks the limit for a given local time. Both results depend on
 * the arguments alone, with no shared state. The choice of limit passes on the `mbit` it is given
 * without checking the range again.
 */
#include "api/upload_speed.h"

#include <cstddef>

namespace shiftover::api {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::variant<double, MbitError> parse_mbit(std::string_view text) {
    const MbitError refused{mbit_message};
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // Far longer than any speed in range could be written; keeps the sums below exact enough.
    if (text.empty() || text.size() > 16) return refused;

    double whole = 0.0;
    double fraction = 0.0;
    double scale = 1.0;
    std::size_t whole_digits = 0;
    std::size_t fraction_digits = 0;
    bool separator = false;
    for (const char c : text) {
        if (c == '.' || c == ',') {
            if (separator) return refused;
            separator = true;
        } else if (!is_digit(c)) {
            return refused;
        } else if (!separator) {
            whole = whole * 10.0 + (c - '0');
            ++whole_digits;
        } else {
            scale /= 10.0;
            // For "2,5" the scale has dropped to 0.1, so the fraction becomes 0.5.
            fraction += (c - '0') * scale;
            ++fraction_digits;
        }
    }
    if (whole_digits == 0 && fraction_digits == 0) return refused;
    // A lone 0 cannot lead a thousands group, so "0.500" passes as 0.5 while "1,000" stops here.
    if (separator && fraction_digits == 3 && whole != 0.0) return refused;
    const double value = whole + fraction;
    if (value < min_mbit || value > max_mbit) return refused;
    return value;
}

bool in_office_hours(const LocalTime& time) {
    const bool weekday = time.weekday >= 1 && time.weekday <= 5;
    // The minute is not needed, as both bounds are full hours: 17:59 is inside, 18:00 outside.
    return weekday && time.hour >= 7 && time.hour < 18;
}

AppliedLimit limit_at(const UploadSpeed& speed, const LocalTime& time) {
    if (speed.mode == SpeedMode::full) return {LimitKind::none, 0.0};
    // Tested before the fixed limit, so on a Saturday a choice of 20 Mbit/s with this flag set
    // gives no limit.
    if (speed.full_outside_office_hours && !in_office_hours(time)) return {LimitKind::none, 0.0};
    if (speed.mode == SpeedMode::at_most) return {LimitKind::at_most, speed.mbit};
    return {LimitKind::automatic, 0.0};
}

}  // namespace shiftover::api
