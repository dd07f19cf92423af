#pragma once
// Dates the server writes, read as dates and shown on this computer's calendar.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace shiftover::api {

// The date a moment (seconds since 1970, UTC) falls on here; `platform::local_date_at` reads
// the computer's own zone, tests pass a zone of their own.
using LocalDateOf = std::function<std::optional<platform::LocalDate>(std::int64_t unix_seconds)>;

// The day a timestamp of the server names, as "YYYY-MM-DD". A moment ("2024-03-05T23:10:00Z",
// an offset such as "+02:00" in place of "Z", fractions of a second allowed) is shown on the
// local date it falls on; a date alone, or a time without a zone, keeps the date it is
// written with. Nothing when the text is not one of these or names no real day.
std::optional<std::string> local_date_text(std::string_view timestamp,
                                           const LocalDateOf& local_date_of = platform::local_date_at);

}  // namespace shiftover::api
