#include "net/text.h"

namespace shiftover::net {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
        // Tested only at a character's first byte, so the cut never splits a character, and a text
        // of exactly n characters leaves the loop whole.
        if (count == n) return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
        ++count;
    }
    return std::string(text);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::size_t ifind_ascii(std::string_view text, std::string_view needle, std::size_t from) {
    if (from > text.size()) return std::string_view::npos;
    // Lowering changes no lengths, so the position found also holds in the original text.
    return ascii_lower(text).find(ascii_lower(needle), from);
}

}  // namespace shiftover::net
