#include "api/server_time.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include <date/date.h>

namespace shiftover::api {
namespace {

// The whole text read with `format`; false when the text does not fit it to its end.
template <typename Value>
bool parse_whole(const std::string& text, const char* format, Value& value) {
    std::istringstream in(text);
    in >> date::parse(format, value);
    return !in.fail() && in.peek() == std::istringstream::traits_type::eof();
}

std::string day_text(const date::year_month_day& day) { return date::format("%F", day); }

// "YYYY-MM-DD" in digits: the parser alone would also take a sign or a one-digit month.
bool written_as_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[at] < '0' || text[at] > '9') return false;
    return true;
}

// The time after the "T" written as the parser is handed it: "HH:MM" or "HH:MM:SS", then
// nothing or an offset "+HH:MM" or "+HHMM" (or "-"). The parser itself is not handed other
// text: a malformed offset can make it overflow.
bool written_as_time(std::string_view text) {
    const auto digits_at = [&](std::size_t at) {
        return at + 1 < text.size() && text[at] >= '0' && text[at] <= '9' && text[at + 1] >= '0' && text[at + 1] <= '9';
    };
    if (!digits_at(0) || text.size() < 5 || text[2] != ':' || !digits_at(3)) return false;
    std::size_t at = 5;
    if (at < text.size() && text[at] == ':') {
        if (!digits_at(at + 1)) return false;
        at += 3;
    }
    if (at == text.size()) return true;
    if (text[at] != '+' && text[at] != '-') return false;
    const std::string_view zone = text.substr(at + 1);
    if (zone.size() == 5) return digits_at(at + 1) && zone[2] == ':' && digits_at(at + 4);
    return zone.size() == 4 && digits_at(at + 1) && digits_at(at + 3);
}

}  // namespace

std::optional<std::string> local_date_text(std::string_view timestamp, const LocalDateOf& local_date_of) {
    const std::size_t day_ends = std::min(timestamp.find_first_of("Tt "), timestamp.size());
    date::year_month_day day{};
    const std::string_view day_part = timestamp.substr(0, day_ends);
    if (!written_as_day(day_part) || !parse_whole(std::string(day_part), "%F", day) || !day.ok()) return std::nullopt;
    if (day_ends == timestamp.size()) return day_text(day);

    // The time, written as "T" joins it: fractions of a second say nothing of the day (and
    // would be read wrongly past the parser's precision), "Z" is the offset +00:00.
    std::string moment = std::string(day_part) + "T";
    std::string_view rest = timestamp.substr(day_ends + 1);
    const std::size_t fraction = rest.find_first_of(".,");
    if (fraction != std::string_view::npos) {
        std::size_t digits_end = fraction + 1;
        while (digits_end < rest.size() && rest[digits_end] >= '0' && rest[digits_end] <= '9') ++digits_end;
        if (digits_end == fraction + 1) return std::nullopt;
        moment.append(rest.substr(0, fraction)).append(rest.substr(digits_end));
    } else {
        moment.append(rest);
    }
    if (!moment.empty() && (moment.back() == 'Z' || moment.back() == 'z'))
        moment.replace(moment.size() - 1, 1, "+00:00");

    if (!written_as_time(std::string_view(moment).substr(day_part.size() + 1))) return std::nullopt;
    for (const char* format : {"%FT%T%Ez", "%FT%T%z", "%FT%R%Ez", "%FT%R%z"}) {
        date::sys_seconds at{};
        if (!parse_whole(moment, format, at)) continue;
        const auto local = local_date_of(at.time_since_epoch().count());
        if (!local) return std::nullopt;
        const date::year_month_day shown{date::year{local->year}, date::month{local->month}, date::day{local->day}};
        if (!shown.ok()) return std::nullopt;
        return day_text(shown);
    }
    for (const char* format : {"%FT%T", "%FT%R"}) {
        date::local_seconds at{};
        if (parse_whole(moment, format, at)) return day_text(day);
    }
    return std::nullopt;
}

}  // namespace shiftover::api
