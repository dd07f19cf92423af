/*
 * Checks that fading a palette colour keeps its tone and lowers its alpha.
 */
#include <gtest/gtest.h>

#include "main/palette.h"

using namespace shiftover::app;

TEST(Palette, CalloutFadesKeepTheToneAndScaleAlpha) {
    // 0.08 of 255 is 20.4, giving 20; 0.5 is 127.5, giving 128.
    EXPECT_EQ(faded(palette::accent, 0.08f), (Colour{0x0B, 0x5C, 0xAD, 20}));
    EXPECT_EQ(faded(palette::error, 0.5f), (Colour{0xB4, 0x23, 0x18, 128}));
}
