// Windows' settings for sight: high contrast and its colours, "Make text bigger" (the text
// scale factor of the accessibility settings) and the client-area animations switch that
// "Show animations in Windows" turns off. Each is a cheap call; read on every call.
#include "platform/sight_settings.h"

#include <windows.h>

#include <algorithm>

namespace shiftover::platform {
namespace {

std::uint32_t rgb_of(int index) {
    const COLORREF c = ::GetSysColor(index);
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
           static_cast<std::uint32_t>(GetBValue(c));
}

}  // namespace

SightSettings read_sight_settings() {
    SightSettings settings;

    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof(contrast);
    if (::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) != FALSE)
        settings.high_contrast = (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
    if (settings.high_contrast) {
        settings.colours.window = rgb_of(COLOR_WINDOW);
        settings.colours.window_text = rgb_of(COLOR_WINDOWTEXT);
        settings.colours.button_face = rgb_of(COLOR_BTNFACE);
        settings.colours.button_text = rgb_of(COLOR_BTNTEXT);
        settings.colours.highlight = rgb_of(COLOR_HIGHLIGHT);
        settings.colours.highlight_text = rgb_of(COLOR_HIGHLIGHTTEXT);
        settings.colours.hot_light = rgb_of(COLOR_HOTLIGHT);
        settings.colours.gray_text = rgb_of(COLOR_GRAYTEXT);
    }

    // Percent, from 100 to 225; absent until the user first moves the slider.
    DWORD percent = 0;
    DWORD size = sizeof(percent);
    if (::RegGetValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Accessibility", L"TextScaleFactor", RRF_RT_REG_DWORD,
                       nullptr, &percent, &size) == ERROR_SUCCESS)
        settings.text_scale = std::clamp(static_cast<float>(percent) / 100.0f, 1.0f, 3.0f);

    BOOL animations = TRUE;
    if (::SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0) != FALSE)
        settings.reduce_motion = animations == FALSE;
    return settings;
}

}  // namespace shiftover::platform
