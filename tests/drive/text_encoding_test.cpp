/*
 * Checks the conversions between raw bytes, UTF-8 and UTF-16 against exact expected results. The
 * first test sends each case through the whole conversion, the validity check and a
 * character-by-character walk, and demands that all three agree. The second covers surrogates,
 * paired and alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text_encoding.h"

namespace {

using shiftover::platform::is_valid_utf8;
using shiftover::platform::utf16_from_utf8;
using shiftover::platform::utf8_from_bytes;
using shiftover::platform::utf8_from_utf16;

const std::string fffd = "\xEF\xBF\xBD";

TEST(TextEncoding, BytesBecomeTextWithOneReplacementPerInvalidSequence) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // A sequence that starts well and is then cut gives one replacement, so E2 82 F0 9F gives two.
    // ED A0 80 gives three, because A0 may not follow ED and each byte then fails by itself.
    const Case cases[] = {
        {"ascii kept", "Tax return.pdf", "Tax return.pdf"},
        {"valid multi-byte kept",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x93\x84",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x93\x84"},
        {"U+FFFD itself kept", "a" + fffd + "b", "a" + fffd + "b"},
        {"stray byte", "bad\xFF.pdf", "bad" + fffd + ".pdf"},
        {"Latin-1 name", "caf\xE9", "caf" + fffd},
        {"truncated sequence is one replacement", "x\xE2\x82", "x" + fffd},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"continuation without lead", "\x80z", fffd + "z"},
        {"lead then ascii", "\xE2z", fffd + "z"},
        {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"overlong four bytes", "\xF0\x80\x80\xAF", fffd + fffd + fffd + fffd},
        {"C0 and C1 never lead", "\xC0\x80\xC1\xBF", fffd + fffd + fffd + fffd},
        {"bytes above F4", "\xF5\x80\x80\x80", fffd + fffd + fffd + fffd},
        {"F8 and FF", "\xF8\x88\x80\x80\x80|\xFF", fffd + fffd + fffd + fffd + fffd + "|" + fffd},
        {"four-byte sequence cut at the end", "x\xF0\x9F\x93", "x" + fffd},
        {"four-byte sequence cut by text", "\xF0\x9F\x93.pdf", fffd + ".pdf"},
        {"cut sequences side by side", "\xE2\x82\xF0\x9F", fffd + fffd},
        {"highest code point kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"last code points before and after the surrogates kept", "\xED\x9F\xBF\xEE\x80\x80",
         "\xED\x9F\xBF\xEE\x80\x80"},
        // The example of the Unicode standard's chapter 3 (U+FFFD substitution of maximal subparts).
        {"maximal subparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_from_bytes(c.in), c.out) << c.what;
        EXPECT_TRUE(is_valid_utf8(utf8_from_bytes(c.in))) << c.what;
        // Conversion must leave valid text untouched and change the rest, so comparing input with
        // output tells validity. A real U+FFFD in the input counts as valid.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.what;
        // Walking the text character by character replaces exactly as the whole conversion does.
        std::string walked;
        for (std::size_t at = 0; at < c.in.size();) {
            const shiftover::platform::Utf8Char one = shiftover::platform::decode_utf8_at(c.in, at);
            // A length of zero would keep the loop at the same place for ever, so the test stops
            // here.
            ASSERT_GE(one.length, 1u) << c.what;
            if (one.valid)
                walked.append(c.in, at, one.length);
            else
                walked += fffd;
            // U+FFFD is ambiguous: it marks a failure, or the text really holds it. The bytes EF
            // BF BD at this place tell the two apart.
            EXPECT_EQ(one.valid, one.code_point != 0xFFFD || c.in.compare(at, 3, fffd) == 0) << c.what;
            at += one.length;
        }
        EXPECT_EQ(walked, c.out) << c.what;
    }
}

TEST(TextEncoding, Utf16RoundTripAndLoneSurrogates) {
    const std::string text = "Acme \xC3\x84 \xF0\x9F\x93\x84";
    EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(text)), text);
    // U+1F4C4 less 0x10000 is 0xF4C4: its upper ten bits, 0x3D, give D83D and its lower ten, 0xC4,
    // give DCC4.
    EXPECT_EQ(utf16_from_utf8("\xF0\x9F\x93\x84"), std::u16string(u"\xD83D\xDCC4"));
    EXPECT_EQ(utf8_from_utf16(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a" + fffd + "b");
    EXPECT_EQ(utf8_from_utf16(std::u16string(1, char16_t(0xDC00))), fffd);
    EXPECT_EQ(utf8_from_utf16(std::u16string(u"x") + char16_t(0xD83D)), "x" + fffd);
}

}  // namespace
