#pragma once
// Small text helpers that every layer, the tools and the substitute server share: white space
// in the Unicode sense, and whole numbers with their thousands separated. Pure functions of
// their arguments, safe on any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace shiftover::platform {

// ASCII white space and every other Unicode white-space character (no-break space, the
// en/em spaces, the ideographic space, line and paragraph separators …).
bool is_white_space(char32_t code_point);

// The length in bytes of the white-space character that starts at `at`, or 0 when none
// does (invalid bytes are never white space).
std::size_t white_space_at(std::string_view text, std::size_t at);

// The text without white space at either end.
std::string_view trim(std::string_view text);

// 1234567 -> "1,234,567"; -1234 -> "-1,234".
std::string format_thousands(std::uint64_t n);
std::string format_thousands(std::int64_t n);

}  // namespace shiftover::platform
