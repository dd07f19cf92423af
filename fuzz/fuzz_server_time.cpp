// A timestamp of the server, read as a date: whatever the text, the day shown is nothing or a
// real day written "YYYY-MM-DD", a date written alone is shown as written, and a moment is
// shown on the day its zone's offset puts it.
#include <chrono>
#include <optional>

#include "api/server_time.h"
#include "fuzz_support.h"

namespace {

using namespace shiftover;

// A zone of a fixed offset, in place of the computer's.
api::LocalDateOf zone_of(std::chrono::minutes offset) {
    return [offset](std::int64_t unix_seconds) -> std::optional<platform::LocalDate> {
        using namespace std::chrono;
        const year_month_day day{floor<days>(sys_seconds{seconds{unix_seconds}} + offset)};
        return platform::LocalDate{static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                                   static_cast<unsigned>(day.day())};
    };
}

bool digits(std::string_view text) {
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

// "YYYY-MM-DD" (or a longer year) of a real day.
bool is_day(std::string_view text) {
    if (text.size() < 10) return false;
    const std::size_t year = text.size() - 6;
    if (!digits(text.substr(0, year)) || text[year] != '-' || text[year + 3] != '-') return false;
    if (!digits(text.substr(year + 1, 2)) || !digits(text.substr(year + 4, 2))) return false;
    const std::chrono::year_month_day day{
        std::chrono::year{std::stoi(std::string(text.substr(0, year)))},
        std::chrono::month{static_cast<unsigned>(std::stoi(std::string(text.substr(year + 1, 2))))},
        std::chrono::day{static_cast<unsigned>(std::stoi(std::string(text.substr(year + 4, 2))))}};
    return day.ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the computer's zone: from 14 hours west to 14 hours east, in
    // quarters of an hour.
    const auto offset = std::chrono::minutes(15 * (data[0] % 113) - 14 * 60);
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    const auto shown = api::local_date_text(text, zone_of(offset));
    if (!shown) return 0;
    FUZZ_CHECK(is_day(*shown));
    if (text.size() == 10 && text.find_first_of("Tt ") == std::string_view::npos && is_day(text))
        FUZZ_CHECK(*shown == text);
    const auto in_utc = api::local_date_text(text, zone_of(std::chrono::minutes(0)));
    FUZZ_CHECK(in_utc.has_value());
    // A zone moves the day by at most one either way.
    using std::chrono::sys_days;
    const auto day_of = [](const std::string& day) {
        const std::size_t year = day.size() - 6;
        return sys_days{std::chrono::year{std::stoi(day.substr(0, year))} /
                        std::chrono::month{static_cast<unsigned>(std::stoi(day.substr(year + 1, 2)))} /
                        std::chrono::day{static_cast<unsigned>(std::stoi(day.substr(year + 4, 2)))}};
    };
    const auto moved = (day_of(*shown) - day_of(*in_utc)).count();
    FUZZ_CHECK(moved >= -1 && moved <= 1);
    return 0;
}
