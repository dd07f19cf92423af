/*
 * Recognises Unicode white space in UTF-8 text, trims it from both ends and groups the digits of
 * whole numbers. Trimming steps over whole characters, forwards and then backwards, and returns a
 * view into the caller's text, which must outlive it.
 */
#include "platform/plain_text.h"

#include "platform/text_encoding.h"

namespace shiftover::platform {
namespace {

// The length of the white-space character that ends at `end`, or 0. A UTF-8 white-space
// character takes at most three bytes.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    // The length must match exactly: in " a" the space two bytes back is one byte long, so it does
    // not end at `end`.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length)
        if (white_space_at(text, end - length) == length) return length;
    return 0;
}

}  // namespace

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::size_t white_space_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const auto first = static_cast<unsigned char>(text[at]);
    if (first < 0x80) return is_white_space(first) ? 1 : 0;
    const Utf8Char c = decode_utf8_at(text, at);
    return c.valid && is_white_space(c.code_point) ? c.length : 0;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (const std::size_t n = white_space_at(text, begin)) begin += n;
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t n = white_space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

std::string format_thousands(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Tests how many digits are left: 1234567 gets commas at i = 1 (6 left) and i = 4 (3
        // left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string format_thousands(std::int64_t n) {
    if (n >= 0) return format_thousands(static_cast<std::uint64_t>(n));
    // Subtracting as unsigned also works for the lowest 64-bit value, whose positive counterpart
    // does not fit the signed type.
    return '-' + format_thousands(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n));
}

}  // namespace shiftover::platform
