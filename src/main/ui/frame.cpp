#include "main/ui/frame.h"

// Nodes are written with designated initializers, the members left out keeping their defaults;
// this compiler warns about those members all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>

#include "main/pages/pages.h"
#include "main/ui/access_tree.h"
#include "main/ui/widgets.h"
#include "move/connect.h"
#include "move/core.h"
#include "move/lists.h"

namespace shiftover::assets {
extern const unsigned char logo_png[];
extern const unsigned long logo_png_size;
}  // namespace shiftover::assets

namespace shiftover::ui {
namespace {

using app::AppState;
using app::Step;
namespace palette = app::palette;

constexpr ImGuiWindowFlags fixed_window = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

ImVec4 v4(app::Colour c) {
    return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f, static_cast<float>(c.b) / 255.0f,
            static_cast<float>(c.a) / 255.0f};
}

void make_logo(AppState& state, FrameInput& input) {
    if (state.logo) return;
    state.logo = 0;  // decoded once: an image that cannot be decoded stays empty
    if (!input.make_texture) return;
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_memory(assets::logo_png, static_cast<int>(assets::logo_png_size), &w, &h,
                                                  &channels, 4);
    if (pixels == nullptr) return;
    state.logo = input.make_texture(pixels, w, h);
    stbi_image_free(pixels);
}

void step_row(Step row, Step current) {
    const auto look = app::row_look(row, current);
    const std::string number = std::to_string(static_cast<int>(row) + 1);
    const std::string marker = look == app::RowLook::done ? "\u2714" : number;
    const app::Colour marker_colour = text_colour(look == app::RowLook::done      ? palette::success
                                                  : look == app::RowLook::current ? palette::accent
                                                                                  : palette::muted);
    note_text(marker);
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    const float side = pt(22);
    ImGui::Dummy(ImVec2(side, side));
    ImFont* bold = font(FontRole::bold);
    const ImVec2 size = bold->CalcTextSizeA(bold->FontSize, FLT_MAX, 0.0f, marker.c_str());
    ImGui::GetWindowDrawList()->AddText(
        bold, bold->FontSize, ImVec2(cell.x + (side - size.x) * 0.5f, cell.y + (side - size.y) * 0.5f),
        IM_COL32(marker_colour.r, marker_colour.g, marker_colour.b, 255), marker.c_str());
    record(Drawn::Kind::text, marker, marker_colour, FontRole::bold, true);
    ImGui::SameLine(0.0f, pt(8));
    const bool current_row = look == app::RowLook::current;
    const FontRole role = current_row ? FontRole::bold : FontRole::body;
    const float line = font(role)->FontSize;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (side - line) * 0.5f));
    // The eye sees the current step in bold and the done ones ticked: a screen reader is told.
    hold_back_nodes();
    text(app::step_name(row), current_row ? palette::ink : palette::muted, role);
    release_nodes();
    if (making_tree()) {
        add_node({.role = access::Role::static_text,
                  .name = std::string(app::step_name(row)),
                  .description = current_row                  ? "current step"
                                 : look == app::RowLook::done ? "done"
                                                              : "",
                  .states = access::State::enabled | (current_row ? std::uint32_t(access::State::selected) : 0u)});
    }
}

void draw_sidebar(AppState& state, FrameInput& input) {
    make_logo(state, input);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(ImVec2(pt(250), vp->WorkSize.y));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, v4(fill_colour(palette::panel)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(20), pt(24)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // Under high contrast the sidebar is set off by a frame, not by its shade.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, sight().high_contrast ? pt(1) : 0.0f);
    // Nothing here takes input: a click on the sidebar leaves the keyboard on the page.
    ImGui::Begin("steps", nullptr,
                 fixed_window | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMouseInputs);
    // The sidebar's texts are a group of their own, read before the page.
    int group = -1;
    if (making_tree()) {
        const ImGuiWindow* window = ImGui::GetCurrentWindow();
        group = add_node_at({.role = access::Role::group}, window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                            window->Pos.y + window->Size.y);
    }
    open_container(group);

    // Brand row: the logo, and beside it the maker above the product line.
    const float logo_side = pt(46);
    if (state.logo && *state.logo != 0) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): ImGui takes an OpenGL texture's number as its pointer-sized id.
        ImGui::Image(reinterpret_cast<ImTextureID>(*state.logo), ImVec2(logo_side, logo_side));
        record(Drawn::Kind::image, "zarvo-mark", palette::ink, FontRole::body, true);
    } else {
        ImGui::Dummy(ImVec2(logo_side, logo_side));
    }
    ImGui::SameLine(0.0f, pt(10));
    ImGui::BeginGroup();
    text("Tallowick", palette::brand, FontRole::bold19);
    text("Pellucor", palette::muted, FontRole::body);
    ImGui::EndGroup();

    space(14);
    text("Shiftover from TaxDome", palette::ink, FontRole::bold);
    space(20);
    for (int i = 0; i < app::step_count; ++i) {
        step_row(static_cast<Step>(i), state.step);
        space(6);
    }

    // The foot, laid out from the bottom upward.
    const float wrap_width = ImGui::GetContentRegionAvail().x;
    ImFont* small = font(FontRole::small);
    const float note_height = small->CalcTextSizeA(small->FontSize, FLT_MAX, wrap_width, trademark_note).y;
    float foot = note_height;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    if (state.connect.connected_as) {
        foot += pt(14) + 2 * font(FontRole::small)->FontSize + font(FontRole::bold)->FontSize + 3 * spacing;
    }
    const float bottom = ImGui::GetWindowHeight() - pt(24);
    const float top = std::max(ImGui::GetCursorPosY(), bottom - foot);
    ImGui::SetCursorPosY(top);
    if (state.connect.connected_as) {
        const auto& [firm, person] = *state.connect.connected_as;
        text("Connected to", palette::muted, FontRole::small);
        text(firm.empty() ? std::string("your firm") : firm, default_text_colour(), FontRole::bold);
        text("as " + person, palette::muted, FontRole::small);
        space(14);
    }
    ImGui::PushTextWrapPos(0.0f);
    text_wrapped(trademark_note, palette::muted, FontRole::small);
    ImGui::PopTextWrapPos();
    close_container();

    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

void draw_strip(AppState& state) {
    if (state.busy) {
        space(12);
        busy_row(state.busy->text);
        if (const auto waiting = app::busy_wait_line(state)) {
            text_wrapped(*waiting, palette::muted);
            if (app::offers_stop_waiting(state) && small_button(app::stop_waiting_label)) app::stop_waiting(state);
        }
    }
    if (state.page_message) {
        space(12);
        callout(Tone::error, *state.page_message);
        if (app::offers_connect_again(state)) {
            space(8);
            if (button(app::connect_again_label, app::can_connect_again(state))) app::connect_again(state);
        }
    }
    if (state.connect.reach_report) {
        space(10);
        draw_support_row(state);
        space(6);
        text_wrapped(
            "Or click Connect again later: the app tries every way again, and your "
            "connection code still works until it expires.",
            palette::muted);
    }
}

// Tab and Shift+Tab go through the fields and the buttons of the page (the widgets make every
// control a stop). The toolkit starts a forward Tab over at the first stop unless a text field
// is active, and shows no frame around a button reached by Tab: both are put right here.
struct KeyboardFocus {
    bool tab_pressed = false;   // a Tab press waits for the toolkit to move
    bool nav_id_alive = false;  // the control the keyboard was on was drawn in the last frame
    ImGuiID chosen = 0;         // the control the user last clicked or reached with the keyboard
};
KeyboardFocus g_keyboard;

void follow_tab_before_drawing() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // The toolkit moved on the frame after the press: show where the keyboard is now (a
    // control it moved to was drawn in the last frame).
    if (g_keyboard.tab_pressed) {
        g.NavDisableHighlight = g.NavId == 0;
        g_keyboard.chosen = g.NavId;
        g_keyboard.nav_id_alive = g.NavId != 0;
        g_keyboard.tab_pressed = false;
    }
    if (g.NavMoveScoringItems && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0 && g.NavTabbingDir >= 0) {
        // The toolkit's own first choice on a new page, which the user never saw, is no place
        // to start from.
        const bool from_a_control = g.NavId != 0 && g_keyboard.nav_id_alive && g.NavId == g_keyboard.chosen;
        g.NavTabbingDir = from_a_control ? +1 : 0;
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) g_keyboard.tab_pressed = true;
}

void follow_tab_after_drawing() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    g_keyboard.nav_id_alive = g.NavIdIsAlive;
    // A control a screen reader moved the keyboard to is where Tab goes on from.
    if (focus_moved_by_request()) g_keyboard.nav_id_alive = true;
    if (ImGui::IsMouseReleased(0) || g.ActiveId != 0 || focus_moved_by_request()) g_keyboard.chosen = g.NavId;
    // The toolkit's own first choice on a new page is no place the user reached; in a modal
    // window the keyboard is on its controls from the start.
    const bool in_modal = g.NavWindow != nullptr && (g.NavWindow->Flags & ImGuiWindowFlags_Modal) != 0;
    const bool reached = g.ActiveId != 0 || in_modal ||
                         (g.NavId != 0 && g.NavIdIsAlive && g.NavId == g_keyboard.chosen);
    if (!reached) focus_on_page_title();
}

void draw_current_page(AppState& state) {
    switch (state.step) {
        case Step::Connect:
            if (state.move.pending_shiftover)
                draw_continue_offer(state);
            else
                draw_connect_page(state);
            break;
        case Step::Lists: draw_lists_page(state); break;
        case Step::Drive: draw_drive_page(state); break;
        case Step::CheckImport: draw_check_import_page(state); break;
        case Step::Move: draw_move_page(state); break;
        case Step::Finish: draw_finish_page(state); break;
    }
}

void draw_page_area(AppState& state) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float sidebar = pt(250);
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + sidebar, vp->WorkPos.y));
    ImGui::SetNextWindowSize(ImVec2(std::max(0.0f, vp->WorkSize.x - sidebar), vp->WorkSize.y));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, v4(fill_colour(palette::page)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(36), pt(28)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("page", nullptr, fixed_window);
    // The keyboard works on the page from the start, before anything was clicked.
    if (ImGui::GetCurrentContext()->NavWindow == nullptr) ImGui::SetWindowFocus();
    // Each step's page opens at its top, not where the last one was scrolled to.
    if (state.shown_step != state.step) {
        if (state.shown_step) ImGui::SetScrollY(0.0f);
        state.shown_step = state.step;
    }
    // The content is at most 760 points wide, starting at the left.
    const float width = std::min(pt(760), ImGui::GetContentRegionAvail().x);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    draw_current_page(state);
    draw_strip(state);
    ImGui::PopTextWrapPos();
    ImGui::End();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

}  // namespace

void configure_input(ImGuiIO& io) {
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.ConfigInputTextCursorBlink = false;
}

unsigned long long picture_digest(const ImDrawData& data) {
    std::uint64_t digest = 1469598103934665603ull;
    const auto mix = [&digest](std::size_t value) { digest = (digest ^ value) * 1099511628211ull; };
    const auto bytes = [&mix](const void* p, std::size_t n) {
        mix(std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p), n)));
    };
    bytes(&data.DisplaySize, sizeof data.DisplaySize);
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        bytes(list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.size_in_bytes()));
        bytes(list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.size_in_bytes()));
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            bytes(&cmd.ClipRect, sizeof cmd.ClipRect);
            mix(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            mix(cmd.ElemCount);
            mix(cmd.IdxOffset);
            mix(cmd.VtxOffset);
        }
    }
    return digest;
}

bool window_appearing() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (const ImGuiWindow* window : g.Windows)
        if (window->Active && window->Appearing) return true;
    return false;
}

void draw_frame(AppState& state, FrameInput& input) {
    follow_tab_before_drawing();
    app::tick(state);
    if (!input.dropped.empty()) {
        if (app::accepts_dropped_files(state)) app::lists_chosen(state, input.dropped);
        input.dropped.clear();
    }
    draw_sidebar(state, input);
    draw_page_area(state);
    follow_tab_after_drawing();
}

}  // namespace shiftover::ui
