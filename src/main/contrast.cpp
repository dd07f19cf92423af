/*
 * Maps colours to the system's high contrast ones by role (text, surface or line), passing fully
 * transparent ones through unchanged, and measures contrast to pick a legible text colour.
 */
#include "main/contrast.h"

#include <algorithm>
#include <cmath>

namespace shiftover::app {
namespace {

bool same_rgb(Colour a, Colour b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace

Colour system_colour(std::uint32_t rgb) { return hex(rgb); }

Colour contrast_text(Colour c, const platform::SystemColours& system) {
    if (c.a == 0) return c;
    // The match ignores alpha, so a half-faded accent still takes the link colour.
    if (same_rgb(c, palette::accent) || same_rgb(c, palette::brand)) return system_colour(system.hot_light);
    if (same_rgb(c, palette::accent_disabled)) return system_colour(system.gray_text);
    return system_colour(system.window_text);
}

Colour contrast_fill(Colour c, const platform::SystemColours& system) {
    if (c.a == 0) return c;
    // A tint of a tone over the page is no surface of its own.
    if (c.a < 255) return Colour{0, 0, 0, 0};
    return system_colour(system.window);
}

double contrast_ratio(Colour a, Colour b) {
    const auto channel = [](std::uint8_t v) {
        const double c = v / 255.0;
        // Undoes the sRGB curve, because the luminance weights apply to linear light.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&](Colour c) {
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
    };
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps black from dividing by zero: white against black gives 1.05 / 0.05 = 21, in
    // either argument order.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Colour readable_on(Colour surface, Colour preferred) {
    if (contrast_ratio(surface, preferred) >= 4.5) return preferred;
    const Colour black{0, 0, 0, 255}, white{255, 255, 255, 255};
    // Even where both tie, near 4.58, the winner still passes 4.5.
    return contrast_ratio(surface, black) >= contrast_ratio(surface, white) ? black : white;
}

Colour contrast_line(Colour c, const platform::SystemColours& system) {
    if (c.a == 0) return c;
    return system_colour(system.window_text);
}

}  // namespace shiftover::app
