#pragma once
// Counts and sizes as the pages write them.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/plain_text.h"

namespace shiftover::api {

// 1234567 → "1,234,567"; 999 → "999"; 0 → "0". A negative number keeps its sign.
inline std::string format_count(std::int64_t n) { return platform::format_thousands(n); }
inline std::string format_count(std::uint64_t n) { return platform::format_thousands(n); }
inline std::string format_count(int n) { return platform::format_thousands(static_cast<std::int64_t>(n)); }

// "{count} {noun}", the noun in the singular exactly when the count is 1.
std::string counted(std::int64_t count, std::string_view singular, std::string_view plural);
std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural);

// Decimal units: above 999,999,999 bytes "{} GB" and above 999,999 "{} MB" with one
// decimal; otherwise the exact number of thousands, at least 1, "{} KB"
// (400 → "1 KB", 1500 → "1.5 KB", 999999 → "999.999 KB").
std::string format_size(std::uint64_t bytes);

}  // namespace shiftover::api
