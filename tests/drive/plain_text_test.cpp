// The one trim of the program and the server, and its thousands separator.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/plain_text.h"

namespace {

using shiftover::platform::format_thousands;
using shiftover::platform::trim;

TEST(PlainText, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    // Written as UTF-8 bytes, because trimming has to recognise whole characters and not single
    // bytes.
    const std::string nbsp = "\xC2\xA0", em = "\xE2\x80\x83", ideographic = "\xE3\x80\x80", line = "\xE2\x80\xA8";
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // The letter in "Pa\xC5\xA0" ends in A0, the same byte that ends a no-break space (C2 A0). A
    // trim that looked at the last byte alone would cut the letter in half. Incomplete or invalid
    // bytes stay, and a real space after one is still removed.
    const Case cases[] = {
        {"nothing to trim", "Acme Ltd", "Acme Ltd"},
        {"empty", "", ""},
        {"only white space", " \t\r\n\v\f" + nbsp + em, ""},
        {"ASCII white space", " \t Acme Ltd\r\n", "Acme Ltd"},
        {"inner white space kept", "  Acme " + nbsp + " Ltd  ", "Acme " + nbsp + " Ltd"},
        {"no-break, em and ideographic spaces", nbsp + em + "Private" + ideographic, "Private"},
        {"line separator and U+0085", line + "x" + "\xC2\x85", "x"},
        {"a lone A0 byte is not a space", "\xA0x\xA0", "\xA0x\xA0"},
        {"a cut space is not a space", "x\xE2\x80", "x\xE2\x80"},
        {"zero-width no-break space is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"a letter whose last byte is a no-break space's", "Pa\xC5\xA0", "Pa\xC5\xA0"},
        {"a space after an invalid byte", "\xE2" + ideographic, "\xE2"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.what;
}

TEST(PlainText, ThousandsAreSeparatedByCommas) {
    struct Case {
        std::int64_t n;
        const char* text;
    };
    // The sign must not count as a digit, or separators would shift in negative numbers. INT64_MIN
    // has no positive counterpart in 64 bits, so simply negating it would overflow.
    const Case cases[] = {{0, "0"},          {999, "999"},        {1000, "1,000"},
                          {65536, "65,536"}, {999999, "999,999"}, {1234567, "1,234,567"},
                          {-1, "-1"},        {-1234, "-1,234"},   {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (const auto& c : cases) EXPECT_EQ(format_thousands(c.n), c.text) << c.n;
    // This value does not fit a signed 64-bit number; treated as signed it would print as -1.
    EXPECT_EQ(format_thousands(UINT64_MAX), "18,446,744,073,709,551,615");
}

}  // namespace
