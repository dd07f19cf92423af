#pragma once
// UTF-8 text helpers: words split at white space in the Unicode sense, and lower case.
#include <string>
#include <string_view>
#include <vector>

namespace shiftover::api {

// The words of the text, split at white space (as `platform::trim` knows it); empty words are
// skipped.
std::vector<std::string_view> split_words(std::string_view text);

bool contains_space(std::string_view text);

// Lower case for ASCII and the common European letters (Latin, Greek, Cyrillic); other
// characters stay as they are, invalid bytes become U+FFFD.
std::string utf8_lower(std::string_view text);

}  // namespace shiftover::api
