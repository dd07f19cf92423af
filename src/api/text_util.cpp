/*
 * Lower-cases UTF-8 text and cuts it into words at white space. Lower-casing works on UTF-16 units
 * through fixed ranges, so letters outside them stay as they are; splitting returns views into the
 * caller's text, which must outlive them.
 */
#include "api/text_util.h"

#include <cstdint>

#include "platform/plain_text.h"
#include "platform/text_encoding.h"

namespace shiftover::api {
namespace {

// Length of the white-space character at i, or 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) { return platform::white_space_at(s, i); }

std::uint32_t lower_of(std::uint32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    if (cp < 0xC0) return cp;
    // 0xD7 is the multiplication sign, which sits among the capitals and has no lower case.
    if (cp <= 0xDE) return cp == 0xD7 ? cp : cp + 0x20;
    if (cp == 0x130) return 'i';
    if (cp >= 0x100 && cp <= 0x137) return cp | 1;  // pairs: even upper, odd lower
    // Here the odd code is the capital: 0x139 becomes 0x13A, while 0x13A stays.
    if (cp >= 0x139 && cp <= 0x148) return (cp & 1) != 0 ? cp + 1 : cp;
    if (cp >= 0x14A && cp <= 0x177) return cp | 1;
    if (cp == 0x178) return 0xFF;
    if (cp >= 0x179 && cp <= 0x17E) return (cp & 1) != 0 ? cp + 1 : cp;
    if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 0x20;
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    return cp;
}

}  // namespace

std::string utf8_lower(std::string_view text) {
    // Every letter lowered here lies in the Basic Multilingual Plane: one UTF-16 unit each.
    std::u16string units = platform::utf16_from_utf8(text);
    // Surrogate halves lie above the ranges of lower_of, so characters of two units pass through
    // unchanged.
    for (char16_t& unit : units) unit = static_cast<char16_t>(lower_of(unit));
    return platform::utf8_from_utf16(units);
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto n = space_at(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        // Equal positions mean leading or repeated white space, which gives no empty word: two
        // spaces between "a" and "b" still yield two words.
        if (i > start) words.push_back(text.substr(start, i - start));
        i += n;
        start = i;
    }
    if (i > start) words.push_back(text.substr(start, i - start));
    return words;
}

bool contains_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (space_at(text, i) != 0) return true;
    return false;
}

}  // namespace shiftover::api
