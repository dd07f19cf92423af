#pragma once
// UTF-8 text helpers: white space in the Unicode sense, and invalid bytes replaced.
#include <string>
#include <string_view>
#include <vector>

namespace shiftover::api {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view text);

// The text without white space at either end. White space is ASCII white space and every
// other Unicode white-space character (no-break space, the en/em spaces, the ideographic
// space, line and paragraph separators …).
std::string_view trim_space(std::string_view text);

// The words of the text, split at white space; empty words are skipped.
std::vector<std::string_view> split_words(std::string_view text);

bool contains_space(std::string_view text);

// Lower case for ASCII and the common European letters (Latin, Greek, Cyrillic); other
// characters stay as they are, invalid bytes become U+FFFD.
std::string utf8_lower(std::string_view text);

}  // namespace shiftover::api
