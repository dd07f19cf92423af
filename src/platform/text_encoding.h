#pragma once
// Conversions between the encodings names arrive in and UTF-8 text. Every function here
// replaces an invalid sequence by U+FFFD instead of failing, so any name can be shown.
#include <string>
#include <string_view>

namespace shiftover::platform {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: valid sequences kept, each maximal invalid subpart replaced by
// U+FFFD (the replacement Unicode recommends, so one bad byte costs one U+FFFD).
std::string utf8_from_bytes(std::string_view bytes);

// UTF-16 code units (up to their end, NULs included) as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

// UTF-8 text as UTF-16; invalid sequences become U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

}  // namespace shiftover::platform
