#pragma once
// The named colours of every page (sRGB).
#include <cstdint>

namespace shiftover::app {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

constexpr Colour hex(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb),
            255};
}

namespace palette {
inline constexpr Colour ink = hex(0x1F2328);
inline constexpr Colour muted = hex(0x5B636D);
inline constexpr Colour accent = hex(0x0B5CAD);
inline constexpr Colour accent_disabled = hex(0x9FB8D4);
inline constexpr Colour brand = hex(0x006796);
inline constexpr Colour success = hex(0x1E7B34);
inline constexpr Colour notice = hex(0x9A5B00);
inline constexpr Colour error = hex(0xB42318);
inline constexpr Colour panel = hex(0xF3F5F8);
inline constexpr Colour page = hex(0xFFFFFF);
inline constexpr Colour border = hex(0xD9DEE4);  // frames of tables and rows
inline constexpr Colour white = hex(0xFFFFFF);
}  // namespace palette

// A tone faded by `factor` on all four channels of its premultiplied form (fills 0.08,
// borders 0.5). Drawn with straight alpha this is the same colour with its alpha scaled:
// the premultiplied (r*f, g*f, b*f, a*f) and the straight (r, g, b, a*f) blend alike.
constexpr Colour faded(Colour c, float factor) {
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): never negative, so adding a half rounds to the nearest.
    return {c.r, c.g, c.b, static_cast<std::uint8_t>(static_cast<float>(c.a) * factor + 0.5f)};
}

enum class Tone { accent, notice, error, success, muted };

constexpr Colour tone_colour(Tone tone) {
    switch (tone) {
        case Tone::accent: return palette::accent;
        case Tone::notice: return palette::notice;
        case Tone::error: return palette::error;
        case Tone::success: return palette::success;
        case Tone::muted: return palette::muted;
    }
    return palette::muted;
}

}  // namespace shiftover::app
