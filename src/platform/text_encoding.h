#pragma once
// Conversions between the encodings names arrive in and UTF-8 text. Every function here
// replaces an invalid sequence by U+FFFD instead of failing, so any name can be shown.
#include <cstddef>
#include <string>
#include <string_view>

namespace shiftover::platform {

// One character read from UTF-8 bytes: its code point and the bytes it takes. An invalid
// sequence reads as U+FFFD with `valid` false, taking its maximal subpart (at least one byte),
// so that walking a text character by character replaces as `utf8_from_bytes` does.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The character that starts at `at`, which must lie inside `bytes`.
Utf8Char decode_utf8_at(std::string_view bytes, std::size_t at);

// Appends a code point (at most U+10FFFF, no surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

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
