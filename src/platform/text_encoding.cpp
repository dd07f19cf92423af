/*
 * Converts between UTF-8, UTF-16 and raw bytes, putting U+FFFD in place of whatever is malformed.
 * Reading UTF-8 goes through a single decoder that reports a code point and the bytes it used, and
 * the loops advance by that length. Writing UTF-8 goes through a single encoder, except that valid
 * sequences in a byte string are copied as they are. Since the decoder also returns U+FFFD for
 * errors, callers that must tell the two apart look at the source bytes.
 */
#include "platform/text_encoding.h"

#include <cstdint>

namespace shiftover::platform {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one sequence at `i`. Returns the code point and sets `length` to the bytes it
// took; on an invalid sequence returns `replacement` and sets `length` to the length of
// the maximal subpart (at least 1), following the Unicode table of well-formed sequences.
char32_t decode_one(std::string_view s, std::size_t i, std::size_t& length) {
    // `i` must lie inside `s`; only the later bytes are checked against the end. The cast keeps
    // bytes from 0x80 up from turning negative where char is signed.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp = 0;
    // C0 and C1 could only start overlong forms of ASCII, so they fall to the error branch, as do
    // stray continuation bytes and F5 and above.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // The narrowed second byte shuts out overlong forms after E0 and F0, surrogates (D800 to
        // DFFF) after ED, and values above 10FFFF after F4.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        length = 1;
        return replacement;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) break;
        // Each byte adds six bits: E2 82 AC starts at 2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // After a break, `k` counts only the bytes accepted so far. E2 82 41 gives length 2, so the 41
    // is decoded afresh as "A".
    length = k;
    return k == need + 1 ? cp : replacement;
}

}  // namespace

// Does not check `cp`: callers must pass neither a surrogate nor a value above 0x10FFFF. The
// ranges pick the shortest form; 0x20AC takes three bytes, E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

bool all_ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

// `at` must be less than the size of `bytes`. The length is at least 1 even for an error, so a
// caller can always step forward.
Utf8Char decode_utf8_at(std::string_view bytes, std::size_t at) {
    std::size_t length = 0;
    const char32_t cp = decode_one(bytes, at, length);
    // U+FFFD written out is a valid character; the decoder answers it for errors too.
    const bool valid = cp != replacement || (length == 3 && bytes.substr(at, 3) == "\xEF\xBF\xBD");
    return {cp, length, valid};
}

bool is_valid_utf8(std::string_view bytes) {
    if (all_ascii(bytes)) return true;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = 0;
        if (decode_one(bytes, i, length) == replacement) {
            // U+FFFD itself is valid text: only a sequence of another length is an error.
            if (length != 3 || bytes.substr(i, 3) != "\xEF\xBF\xBD") return false;
        }
        i += length;
    }
    return true;
}

// Each malformed piece becomes one U+FFFD: "a", E2 82, "b" comes out as "a", EF BF BD, "b". A
// genuine U+FFFD is rewritten as the same three bytes, so it needs no separate check here.
std::string utf8_from_bytes(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = 0;
        const char32_t cp = decode_one(bytes, i, length);
        if (cp == replacement)
            append_utf8(out, replacement);
        else
            out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

std::string utf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // The bounds test comes before the look at the next unit, so a high surrogate at the very
        // end counts as unpaired and is replaced.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(units[i + 1]) - 0xDC00);
            append_utf8(out, cp);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, replacement);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes, four bytes giving
    // two.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t cp = decode_one(text, i, length);
        if (cp >= 0x10000) {
            // 0x1F600 less 0x10000 is 0xF600; its upper bits give D83D and its low ten bits DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            // The value fits one unit and is never a surrogate, because the decoder rejects those.
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

}  // namespace shiftover::platform
