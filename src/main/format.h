#pragma once
// How counts and sizes are written in every text the user sees.
#include <cstdint>
#include <string>
#include <string_view>

namespace shiftover::app {

// 1234567 -> "1,234,567"; 999 -> "999"; 0 -> "0".
std::string format_count(std::uint64_t n);

// "{count} {singular|plural}", the singular exactly when the count is 1.
std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural);

// Decimal units: "1 KB", "999.999 KB", "1.0 MB", "1000.0 MB", "1.0 GB".
std::string format_size(std::uint64_t bytes);

}  // namespace shiftover::app
