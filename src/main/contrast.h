#pragma once
// The page's colours under the system's high contrast: every text in the system's text
// colour (links and the current step in its link colour, what cannot be used now in its grey),
// every surface in its window colour, every frame and rule in its text colour, and the
// primary buttons in its highlight colours. Tints (a callout's faint fill) are left out: under
// high contrast nothing may depend on a shade. Pure; the window's thread keeps the current
// settings.
#include "main/palette.h"
#include "platform/sight_settings.h"

namespace shiftover::app {

Colour system_colour(std::uint32_t rgb);

// What a text drawn in `c` is drawn in.
Colour contrast_text(Colour c, const platform::SystemColours& system);
// What a surface filled with `c` is filled with (fully transparent stays so).
Colour contrast_fill(Colour c, const platform::SystemColours& system);
// What a frame or rule drawn in `c` is drawn in.
Colour contrast_line(Colour c, const platform::SystemColours& system);

// How far apart two colours are for reading, from 1 (the same) to 21 (black and white), as
// the ratio of their relative luminances (alpha ignored).
double contrast_ratio(Colour a, Colour b);
// A text over `surface`: in `preferred` where that keeps a contrast of 4.5:1, else in black or
// white, whichever keeps more.
Colour readable_on(Colour surface, Colour preferred);

}  // namespace shiftover::app
