// The theme: the toolkit's colours and frames on the light theme, and the system's settings
// for sight (high contrast) that every widget draws by.
#include "main/ui/widgets.h"

#include <imgui.h>

#include "main/contrast.h"
#include "main/ui/widget_parts.h"

namespace shiftover::ui {
namespace {

platform::SightSettings g_sight;

void light_theme_colours(ImGuiStyle& style) {
    ImGui::StyleColorsLight(&style);
    style.Colors[ImGuiCol_Border] = v4(app::palette::border);
    style.Colors[ImGuiCol_Button] = v4(app::palette::panel);
    style.Colors[ImGuiCol_ButtonHovered] = v4(app::hex(0xE4E9EF));
    style.Colors[ImGuiCol_ButtonActive] = v4(app::hex(0xD5DCE4));
    style.Colors[ImGuiCol_FrameBg] = v4(app::palette::page);
    // The frame around the control the keyboard is on (Tab, Shift+Tab).
    style.Colors[ImGuiCol_NavHighlight] = v4(app::palette::accent);
    // A scroll bar that can be seen: in a small window, what is below the fold is there.
    style.Colors[ImGuiCol_ScrollbarBg] = v4(app::palette::panel);
    style.Colors[ImGuiCol_ScrollbarGrab] = v4(app::hex(0xA9B1BA));
    style.Colors[ImGuiCol_ScrollbarGrabHovered] = v4(app::hex(0x8C959F));
    style.Colors[ImGuiCol_ScrollbarGrabActive] = v4(app::hex(0x6E7781));
}

// Every colour of the toolkit from the system's few: surfaces in the window colour, text and
// frames in the text colour, what is pressed or chosen in the highlight colours.
void high_contrast_colours(ImGuiStyle& style, const platform::SystemColours& system) {
    const ImVec4 window = v4(app::system_colour(system.window));
    const ImVec4 text = v4(app::system_colour(system.window_text));
    const ImVec4 face = v4(app::system_colour(system.button_face));
    const ImVec4 highlight = v4(app::system_colour(system.highlight));
    const ImVec4 grey = v4(app::system_colour(system.gray_text));
    for (ImVec4& c : style.Colors) c = window;
    style.Colors[ImGuiCol_Text] = text;
    style.Colors[ImGuiCol_TextDisabled] = grey;
    style.Colors[ImGuiCol_Border] = text;
    style.Colors[ImGuiCol_Separator] = text;
    style.Colors[ImGuiCol_Button] = face;
    for (ImGuiCol c : {ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive,
                       ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive, ImGuiCol_Header, ImGuiCol_TextSelectedBg,
                       ImGuiCol_NavHighlight, ImGuiCol_CheckMark, ImGuiCol_PlotHistogram, ImGuiCol_ScrollbarGrab,
                       ImGuiCol_ScrollbarGrabHovered, ImGuiCol_ScrollbarGrabActive, ImGuiCol_SeparatorHovered,
                       ImGuiCol_SeparatorActive})
        style.Colors[c] = highlight;
    style.Colors[ImGuiCol_TableBorderStrong] = text;
    style.Colors[ImGuiCol_TableBorderLight] = text;
    style.Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0);
    style.Colors[ImGuiCol_NavWindowingDimBg] = ImVec4(0, 0, 0, 0);
}

}  // namespace

void adjust_light_theme(ImGuiStyle& style) {
    style.FrameBorderSize = 1.0f;
    style.FrameRounding = 4.0f;
    style.FramePadding = ImVec2(8.0f, 5.0f);
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    light_theme_colours(style);
}

void set_sight(const platform::SightSettings& sight) { g_sight = sight; }
const platform::SightSettings& sight() { return g_sight; }

void apply_sight_colours(ImGuiStyle& style) {
    if (g_sight.high_contrast)
        high_contrast_colours(style, g_sight.colours);
    else
        light_theme_colours(style);
}

Colour text_colour(Colour c) { return g_sight.high_contrast ? app::contrast_text(c, g_sight.colours) : c; }
Colour fill_colour(Colour c) { return g_sight.high_contrast ? app::contrast_fill(c, g_sight.colours) : c; }
Colour line_colour(Colour c) { return g_sight.high_contrast ? app::contrast_line(c, g_sight.colours) : c; }

}  // namespace shiftover::ui
