#pragma once
// Small text helpers shared by the way-finder, the diagnosis and the support e-mail.
#include <cstddef>
#include <string>
#include <string_view>

namespace shiftover::net {

// The text unchanged when it has at most n characters (Unicode scalar values), else its
// first n characters followed by "…". The text is expected to be valid UTF-8.
std::string truncate_chars(std::string_view text, std::size_t n);

std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
// Position of `needle` in `text`, ignoring ASCII case; npos when absent.
std::size_t ifind_ascii(std::string_view text, std::string_view needle, std::size_t from = 0);

}  // namespace shiftover::net
