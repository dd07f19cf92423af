// The system's settings for sight: the colours drawn under high contrast, and the desktop's
// settings read as they stand.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "main/contrast.h"
#include "platform/sight_settings.h"
#include "support/environment.h"
#include "support/sandbox.h"

namespace {

using shiftover::app::Colour;
using shiftover::app::hex;
namespace palette = shiftover::app::palette;

// A dark scheme, as Windows' "Night sky" is: nothing of the light palette may show through.
constexpr shiftover::platform::SystemColours night{0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF,
                                                   0x8EE3F0, 0x263B50, 0xFFFF00, 0xA6A6A6};

TEST(Contrast, EveryPaletteColourTakesTheSystemsColourForItsUse) {
    struct Case {
        Colour colour;
        Colour text, fill, line;
    };
    const Colour none{0, 0, 0, 0};
    const Case cases[] = {
        {palette::ink, hex(0xFFFFFF), hex(0x000000), hex(0xFFFFFF)},
        {palette::muted, hex(0xFFFFFF), hex(0x000000), hex(0xFFFFFF)},
        {palette::error, hex(0xFFFFFF), hex(0x000000), hex(0xFFFFFF)},
        {palette::success, hex(0xFFFFFF), hex(0x000000), hex(0xFFFFFF)},
        {palette::notice, hex(0xFFFFFF), hex(0x000000), hex(0xFFFFFF)},
        // Links and the current step in the system's link colour.
        {palette::accent, hex(0xFFFF00), hex(0x000000), hex(0xFFFFFF)},
        {palette::brand, hex(0xFFFF00), hex(0x000000), hex(0xFFFFFF)},
        {palette::accent_disabled, hex(0xA6A6A6), hex(0x000000), hex(0xFFFFFF)},
        {palette::page, hex(0xFFFFFF), hex(0x000000), hex(0xFFFFFF)},
        {palette::panel, hex(0xFFFFFF), hex(0x000000), hex(0xFFFFFF)},
        {palette::border, hex(0xFFFFFF), hex(0x000000), hex(0xFFFFFF)},
        // A callout's tint is no surface; its frame is a frame.
        {shiftover::app::faded(palette::error, 0.08f), hex(0xFFFFFF), none, hex(0xFFFFFF)},
        {shiftover::app::faded(palette::error, 0.5f), hex(0xFFFFFF), none, hex(0xFFFFFF)},
        {none, none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b) << ","
                                        << int(c.colour.a));
        EXPECT_EQ(shiftover::app::contrast_text(c.colour, night), c.text);
        EXPECT_EQ(shiftover::app::contrast_fill(c.colour, night), c.fill);
        EXPECT_EQ(shiftover::app::contrast_line(c.colour, night), c.line);
    }
}

// The desktop's store is read as it stands: a key file of GSettings in place of dconf, with
// high contrast on, text at 150 % and animations off.
TEST(SightSettings, TheDesktopsSettingsAreRead) {
    shiftover::testing::Sandbox home;
    const std::filesystem::path folder = home / "glib-2.0" / "settings";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "keyfile") << "[org/gnome/desktop/interface]\n"
                                         "text-scaling-factor=1.5\n"
                                         "enable-animations=false\n"
                                         "[org/gnome/desktop/a11y/interface]\n"
                                         "high-contrast=true\n";
    shiftover::testing::set_env_path("XDG_CONFIG_HOME", home.root());
    shiftover::testing::set_env_text("GSETTINGS_BACKEND", "keyfile");
    // The settings are followed only in a desktop session, which has a session bus.
    shiftover::testing::set_env_text("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");

    const shiftover::platform::SightSettings read = shiftover::platform::read_sight_settings();
    EXPECT_TRUE(read.high_contrast);
    EXPECT_FLOAT_EQ(read.text_scale, 1.5f);
    EXPECT_TRUE(read.reduce_motion);
}

}  // namespace
