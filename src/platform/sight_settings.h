#pragma once
// The system's settings for people who see less well: high contrast with the system's own
// colours, a text size above the display's scale, and less motion. Read afresh on each call,
// so that a setting changed while the program runs holds from the next frame on. Window's
// thread only.
#include <cstdint>

namespace shiftover::platform {

// Colours as 0xRRGGBB.
struct SystemColours {
    std::uint32_t window = 0xFFFFFF;       // the page
    std::uint32_t window_text = 0x000000;  // text on it
    std::uint32_t button_face = 0xFFFFFF;
    std::uint32_t button_text = 0x000000;
    std::uint32_t highlight = 0x000000;       // what is selected or pressed, and the focus frame
    std::uint32_t highlight_text = 0xFFFFFF;  // text on `highlight`
    std::uint32_t hot_light = 0x0000FF;       // links
    std::uint32_t gray_text = 0x808080;       // what cannot be used now
    friend bool operator==(const SystemColours&, const SystemColours&) = default;
};

struct SightSettings {
    bool high_contrast = false;
    SystemColours colours{};  // the colours to use while `high_contrast` is on
    float text_scale = 1.0f;  // 1 to 3, on top of the display's scale
    bool reduce_motion = false;
    friend bool operator==(const SightSettings&, const SightSettings&) = default;
};

// The settings now; the defaults above where the system has none. Never fails, never waits.
SightSettings read_sight_settings();

}  // namespace shiftover::platform
