// The system's settings for sight, read as they change while the program runs: the text
// size of the accessibility settings, client-area animations, and high contrast with the
// system's colours.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "platform/sight_settings.h"

namespace {

using shiftover::platform::read_sight_settings;

constexpr const wchar_t* accessibility_key = L"SOFTWARE\\Microsoft\\Accessibility";

// Creates the key if it is absent and stores the percentage as a DWORD. False means the key could
// not be opened or the value not written, so callers assert on it before reading back.
bool set_text_scale(DWORD percent) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, accessibility_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool set = ::RegSetValueExW(key, L"TextScaleFactor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&percent),
                                      sizeof(percent)) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    return set;
}

// The result is ignored because a value that is already absent is the state wanted.
void remove_text_scale() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, accessibility_key, L"TextScaleFactor"); }

TEST(SightSettings, TextSizeAndAnimationsAreReadAsTheyChange) {
    remove_text_scale();
    // With no value stored the scale falls back to 1; otherwise it is the percentage over 100, so
    // 225 reads as 2.25.
    EXPECT_FLOAT_EQ(read_sight_settings().text_scale, 1.0f) << "no text size set yet";
    ASSERT_TRUE(set_text_scale(150));
    EXPECT_FLOAT_EQ(read_sight_settings().text_scale, 1.5f);
    ASSERT_TRUE(set_text_scale(225));
    EXPECT_FLOAT_EQ(read_sight_settings().text_scale, 2.25f);
    remove_text_scale();
    EXPECT_FLOAT_EQ(read_sight_settings().text_scale, 1.0f);

    // Kept so that the last call of the test can put the user's choice back.
    BOOL before = TRUE;
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &before, 0));
    // This setting takes the BOOL in the pointer argument itself, not through an address. The
    // final 0 neither saves the change to the user's profile nor announces it to other windows.
    ASSERT_TRUE(
        ::SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0, reinterpret_cast<void*>(std::uintptr_t{FALSE}), 0));
    // The flag is the inverse of the system's: animations off means motion is reduced.
    EXPECT_TRUE(read_sight_settings().reduce_motion);
    ASSERT_TRUE(
        ::SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0, reinterpret_cast<void*>(std::uintptr_t{TRUE}), 0));
    EXPECT_FALSE(read_sight_settings().reduce_motion);
    ::SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(before)),
                            0);
}

TEST(SightSettings, HighContrastBringsTheSystemsColours) {
    HIGHCONTRASTW on{};
    // The system checks the structure's size, so it must be filled in before the call.
    on.cbSize = sizeof(on);
    on.dwFlags = HCF_HIGHCONTRASTON;
    if (!::SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(on), &on, 0))
        GTEST_SKIP() << "this system does not let a program turn high contrast on (error " << ::GetLastError() << ")";
    // Read while high contrast is on, then switched off before the first assertion, so a failed
    // one cannot leave the desktop changed.
    const auto settings = read_sight_settings();
    HIGHCONTRASTW off = on;
    off.dwFlags = 0;
    ::SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(off), &off, 0);

    ASSERT_TRUE(settings.high_contrast);
    const COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
    // COLORREF keeps red in the lowest byte, while window_text has it highest: 0x00563412 becomes
    // 0x123456.
    EXPECT_EQ(settings.colours.window_text,
              (std::uint32_t{GetRValue(text)} << 16) | (std::uint32_t{GetGValue(text)} << 8) | GetBValue(text));
    EXPECT_FALSE(read_sight_settings().high_contrast) << "and off again without a restart";
}

}  // namespace
