/*
 * Maps a palette colour to one of the system's colours by its role as text, fill or line, and
 * leaves fully transparent colours alone.
 */
#include "main/contrast.h"

namespace shiftover::app {
namespace {

// Alpha is left out, so a faded accent still counts as the accent.
bool same_rgb(Colour a, Colour b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace

Colour system_colour(std::uint32_t rgb) { return hex(rgb); }

Colour contrast_text(Colour c, const platform::SystemColours& system) {
    if (c.a == 0) return c;
    // Tested before the fallback, which would turn these into plain text.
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

Colour contrast_line(Colour c, const platform::SystemColours& system) {
    if (c.a == 0) return c;
    return system_colour(system.window_text);
}

}  // namespace shiftover::app
