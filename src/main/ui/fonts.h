#pragma once
// The program's fonts: three names loaded from the first readable candidate file each,
// built into families at the sizes the pages use. Only the glyphs of texts actually drawn
// are rasterised; a text with new characters adds them and the atlas is built again
// before the next frame.
#include <string>
#include <string_view>
#include <vector>

struct ImFont;

namespace shiftover::ui {

enum class FontRole { body, small, heading, bold, bold19, bold20, bold22 };

struct FontCandidates {
    std::vector<std::string> ui;
    std::vector<std::string> ui_bold;
    std::vector<std::string> cjk;
    // A face with the marks the pages draw (check mark, arrows, ellipsis, bullet, dashes), for
    // those the faces above lack: merged after them, it adds only what they do not have.
    std::vector<std::string> symbols;
};

// The system paths tried, in order.
FontCandidates default_font_candidates();

// Reads the font files (once per run). A name whose candidates all fail is not registered.
void load_font_files(const FontCandidates& candidates);

// Whether load_font_files has been called in this run.
bool font_files_loaded();

struct LoadedFontNames {
    bool ui = false;
    bool ui_bold = false;
    bool cjk = false;
    bool symbols = false;
};
LoadedFontNames loaded_font_names();

// Builds the atlas of the current ImGui context at the given display scale.
void build_fonts(float scale);

// Notes the characters of a text about to be drawn; new ones make the atlas out of date.
void note_text(std::string_view text);

// True when a noted character is not in the atlas yet: call build_fonts again (and upload
// the new texture) before the next frame.
bool fonts_out_of_date();

ImFont* font(FontRole role);

}  // namespace shiftover::ui
