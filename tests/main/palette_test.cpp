#include <gtest/gtest.h>

#include "api/format.h"
#include "main/palette.h"

using namespace shiftover::app;
using namespace shiftover::api;

TEST(Format, CountsGroupDigitsInThrees) {
    const struct {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0"},           {12, "12"},          {999, "999"},
        {1000, "1,000"},    {12345, "12,345"},   {999999, "999,999"},
        {1234567, "1,234,567"}, {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_count(c.n), c.text) << c.n;
}

TEST(Format, CountedNounIsSingularOnlyForOne) {
    EXPECT_EQ(counted(std::uint64_t{1}, "file", "files"), "1 file");
    EXPECT_EQ(counted(std::uint64_t{0}, "file", "files"), "0 files");
    EXPECT_EQ(counted(std::uint64_t{1200}, "row", "rows"), "1,200 rows");
}

TEST(Format, SizesInDecimalUnits) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "1 KB"},           {400, "1 KB"},          {500, "1 KB"},
        {1500, "1.5 KB"},      {1000, "1 KB"},         {999999, "999.999 KB"},
        {1000000, "1.0 MB"},   {999999999, "1000.0 MB"}, {1000000000, "1.0 GB"},
        {2500000000, "2.5 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(Palette, CalloutFadesKeepTheToneAndScaleAlpha) {
    EXPECT_EQ(faded(palette::accent, 0.08f), (Colour{0x0B, 0x5C, 0xAD, 20}));
    EXPECT_EQ(faded(palette::error, 0.5f), (Colour{0xB4, 0x23, 0x18, 128}));
}
