#include "main/ui/fonts.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <imgui.h>

#include "platform/text_encoding.h"

namespace shiftover::ui {
namespace {

struct FontFile {
    std::vector<char> data;
    int face = 0;
    std::string path;
};

struct FontStore {
    std::optional<FontFile> ui;
    std::optional<FontFile> ui_bold;
    std::optional<FontFile> cjk;
    std::optional<FontFile> symbols;
    // The Chinese, Japanese and Korean face is read only when a text first needs it.
    std::vector<std::string> cjk_candidates;
    bool cjk_tried = false;
    bool files_loaded = false;
    // Characters beyond the base set that texts have asked for.
    std::unique_ptr<std::bitset<0x110000>> wanted = std::make_unique<std::bitset<0x110000>>();
    std::vector<ImWchar> extra;
    // The Chinese, Japanese and Korean face is merged only once a text needs it: merging
    // costs a copy of the whole face per family.
    bool want_cjk = false;
    bool out_of_date = false;
    std::array<ImFont*, 7> fonts{};
    ImVector<ImWchar> ranges;  // kept alive until the atlas is built
};

FontStore& store() {
    static FontStore s;
    return s;
}

// Latin with its extensions, general punctuation and the marks the pages draw.
constexpr ImWchar base_ranges[] = {
    0x0020, 0x017F,  // Latin, Latin-1 and Latin Extended-A
    0x2000, 0x206F,  // general punctuation: dashes, bullets, ellipsis, guillemets
    0x20AC, 0x20AC,  // euro
    0x2713, 0x2714,  // check marks
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

bool in_base(std::uint32_t cp) {
    for (int i = 0; base_ranges[i] != 0; i += 2) {
        if (cp >= base_ranges[i] && cp <= base_ranges[i + 1]) return true;
    }
    return false;
}

bool is_cjk(std::uint32_t cp) {
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x1100 && cp <= 0x11FF);
}

std::optional<std::vector<char>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 12) return std::nullopt;
    std::vector<char> data(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(data.data(), size)) return std::nullopt;
    return data;
}

std::optional<FontFile> read_first(const std::vector<std::string>& candidates, int face) {
    for (const auto& path : candidates) {
        auto read = read_file(path);
        if (!read) continue;
        std::vector<char> data = std::move(*read);
        // A collection (.ttc) holds several faces; the Chinese, Japanese and Korean
        // collections on Linux keep Simplified Chinese as their third face.
        const bool collection = data[0] == 't' && data[1] == 't' && data[2] == 'c' && data[3] == 'f';
        int chosen = 0;
        if (collection && path.find("NotoSansCJK") != std::string::npos) chosen = face;
        return FontFile{std::move(data), chosen, path};
    }
    return std::nullopt;
}

float role_size(FontRole role) {
    switch (role) {
        case FontRole::body: return 15.0f;
        case FontRole::small: return 12.5f;
        case FontRole::heading: return 22.0f;
        case FontRole::bold: return 15.0f;
        case FontRole::bold19: return 19.0f;
        case FontRole::bold20: return 20.0f;
        case FontRole::bold22: return 22.0f;
    }
    return 15.0f;
}

bool is_bold(FontRole role) {
    return role == FontRole::bold || role == FontRole::bold19 || role == FontRole::bold20 || role == FontRole::bold22 ||
           role == FontRole::heading;
}

void add_file(ImFontAtlas& atlas, FontFile& file, float size, bool merge, const ImWchar* ranges) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge;
    config.FontNo = file.face;
    // Horizontal oversampling sharpens small text; large text does not need it.
    config.OversampleH = size < 18.0f ? 2 : 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    atlas.AddFontFromMemoryTTF(file.data.data(), static_cast<int>(file.data.size()), size, &config, ranges);
}

ImFont* add_family(ImFontAtlas& atlas, FontStore& s, float size, bool bold, bool cjk) {
    const ImWchar* ranges = s.ranges.Data;
    ImFont* made = nullptr;
    // The family: the bold face when it was loaded, else the regular one, else the
    // toolkit's own; then the Chinese, Japanese and Korean fallback; then, for bold,
    // the regular face for anything the bold one lacks.
    FontFile* first = bold && s.ui_bold ? &*s.ui_bold : (s.ui ? &*s.ui : nullptr);
    if (first != nullptr) {
        add_file(atlas, *first, size, false, ranges);
    } else {
        ImFontConfig config;
        config.SizePixels = size;
        atlas.AddFontDefault(&config);
    }
    made = atlas.Fonts.back();
    if (cjk && s.cjk && s.want_cjk) add_file(atlas, *s.cjk, size, true, ranges);
    if (bold && s.ui_bold && s.ui) add_file(atlas, *s.ui, size, true, ranges);
    // Last, so that it fills only the gaps: a glyph already in the family is never replaced.
    if (s.symbols) add_file(atlas, *s.symbols, size, true, ranges);
    return made;
}

}  // namespace

FontCandidates default_font_candidates() {
    return {
        {"C:\\Windows\\Fonts\\segoeui.ttf", "/System/Library/Fonts/SFNS.ttf", "/System/Library/Fonts/Helvetica.ttc",
         "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
        {"C:\\Windows\\Fonts\\segoeuib.ttf", "/System/Library/Fonts/SFNS.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
        {"C:\\Windows\\Fonts\\msyh.ttc", "/System/Library/Fonts/PingFang.ttc",
         "/System/Library/Fonts/Hiragino Sans GB.ttc", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
        {"C:\\Windows\\Fonts\\seguisym.ttf", "/System/Library/Fonts/Apple Symbols.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf",
         "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
    };
}

void load_font_files(const FontCandidates& candidates) {
    auto& s = store();
    s.files_loaded = true;
    s.ui = read_first(candidates.ui, 0);
    s.ui_bold = read_first(candidates.ui_bold, 0);
    s.symbols = read_first(candidates.symbols, 0);
    // The same file as the interface's own adds nothing.
    if (s.symbols && s.ui && s.symbols->path == s.ui->path) s.symbols.reset();
    s.cjk.reset();
    s.cjk_candidates.clear();
    s.cjk_tried = false;
    for (const auto& path : candidates.cjk) {
        if (std::ifstream(path, std::ios::binary)) s.cjk_candidates.push_back(path);
    }
}

bool font_files_loaded() { return store().files_loaded; }

LoadedFontNames loaded_font_names() {
    const auto& s = store();
    return {s.ui.has_value(), s.ui_bold.has_value(), s.cjk.has_value() || (!s.cjk_tried && !s.cjk_candidates.empty()),
            s.symbols.has_value()};
}

void build_fonts(float scale) {
    auto& s = store();
    if (s.want_cjk && !s.cjk_tried) {
        s.cjk_tried = true;
        s.cjk = read_first(s.cjk_candidates, 2);
    }
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(base_ranges);
    for (ImWchar c : s.extra) builder.AddChar(c);
    s.ranges.clear();
    builder.BuildRanges(&s.ranges);
    // The heading is the bold face at 22 points: one font serves both.
    static constexpr std::array<FontRole, 6> roles = {FontRole::body,   FontRole::small,  FontRole::bold,
                                                      FontRole::bold19, FontRole::bold20, FontRole::bold22};
    for (FontRole role : roles) {
        // Names and paths from the server and the disk are drawn in these three; the other
        // sizes draw only the program's own texts.
        const bool dynamic = role == FontRole::body || role == FontRole::small || role == FontRole::bold;
        s.fonts[static_cast<std::size_t>(role)] = add_family(atlas, s, role_size(role) * scale, is_bold(role), dynamic);
    }
    s.fonts[static_cast<std::size_t>(FontRole::heading)] = s.fonts[static_cast<std::size_t>(FontRole::bold22)];
    atlas.Build();
    ImGui::GetIO().FontDefault = s.fonts[static_cast<std::size_t>(FontRole::body)];
    s.out_of_date = false;
}

void note_text(std::string_view text) {
    auto& s = store();
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const platform::Utf8Char c = platform::decode_utf8_at(text, i);
        i += c.length;
        const std::uint32_t cp = c.code_point;
        // ImGui 1.86 draws characters of the basic plane only.
        if (cp > 0xFFFF || in_base(cp) || s.wanted->test(cp)) continue;
        s.wanted->set(cp);
        if (is_cjk(cp)) s.want_cjk = true;
        s.extra.push_back(static_cast<ImWchar>(cp));
        s.out_of_date = true;
    }
}

bool fonts_out_of_date() { return store().out_of_date; }

ImFont* font(FontRole role) { return store().fonts[static_cast<std::size_t>(role)]; }

}  // namespace shiftover::ui
