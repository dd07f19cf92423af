/*
 * Draws the program's text, buttons, toggles, cards, tables and dialogs with Dear ImGui, and tells
 * two other listeners about them: the accessibility tree and an optional recorder. A control goes
 * through the same steps: its text is noted, the toolkit draws it, control_node adds its node and
 * hands back what an assistive client asked for, and record keeps what was drawn. Those last steps
 * work on the toolkit's "last item", so no other item may be submitted between drawing a control
 * and describing it. The scale, the recorder, the sight settings and the table and dialog being
 * built are plain globals of this unit, so the functions belong to the one thread that runs the
 * toolkit's frame. Containers such as cards, tables and dialogs take their content as a callback,
 * run while the box, row or window is open.
 */
#include "main/ui/widgets.h"

// Nodes are written with designated initializers, the members left out keeping their defaults;
// this compiler warns about those members all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "main/access_text.h"
#include "main/ui/access_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "main/contrast.h"

namespace shiftover::ui {
namespace {

float g_scale = 1.0f;
// Borrowed, not owned: whoever sets it must clear it with set_recorder(nullptr) before the
// recorder goes away. While it is null, record does nothing.
Recorder* g_recorder = nullptr;
// The colour helpers read this at each call, so a change shows in the next thing drawn; the
// toolkit's own style follows only when apply_sight_colours is run again.
platform::SightSettings g_sight;

// Channels from 0 to 255 become the toolkit's 0 to 1: 51 becomes 0.2, 255 becomes 1.0.
ImVec4 v4(Colour c) {
    return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f, static_cast<float>(c.b) / 255.0f,
            static_cast<float>(c.a) / 255.0f};
}
// The packed form for shapes drawn straight into a draw list. Unlike ImGui::GetColorU32 it does
// not apply the style's alpha, so a disabled block does not fade these shapes.
ImU32 u32(Colour c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// A view need not end in a null character, and many toolkit calls take C strings: this copy gives
// them one.
std::string owned(std::string_view s) { return std::string(s); }

using access::Role;
using St = access::State;
using Act = access::Action;

// A control's name: its visible label; one with no label (an icon) is called by its id, made
// readable.
std::string control_name(std::string_view label, std::string_view id) {
    // A label made only of spaces counts as no label, so the id is used for it too.
    if (label.find_first_not_of(' ') != std::string_view::npos) return owned(label);
    return app::readable_id(id);
}

// Keyboard focus asked for by a client, on the item just drawn: the toolkit navigates from it.
void focus_last_item(ImGuiID item) {
    // Call this while the item is still the toolkit's last one: both the focus and the scrolling
    // use the last item's data, not only the ID passed in.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGui::SetFocusID(item, ImGui::GetCurrentWindow());
    ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), g.LastItemData.Rect);
    // The keyboard frame is shown and the mouse's hover is put aside until the mouse moves, as
    // when the user had come here with the keys.
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
}

// A modal window is open and the control being drawn is not in it: nothing presses it now.
bool behind_modal() {
    // The last argument follows popups to the windows that opened them, so a popup or child window
    // opened from the modal counts as inside it.
    ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
    return modal != nullptr && !ImGui::IsWindowChildOf(ImGui::GetCurrentWindow(), modal, true);
}

// Adds the node of the control just drawn and takes the request a client made of it: the
// request's action when the control offers it and can do it now (focus is done here).
std::optional<access::Action> control_node(ImGuiID item, NodeDraft draft) {
    // With no tree being made there is no client to answer, and the control works from mouse and
    // keyboard alone.
    if (!making_tree()) return std::nullopt;
    draft.id = control_node_id(item);
    // The context is added after the name: "Remove" with the context "photos" is announced as
    // "Remove photos". The label on the screen stays as it was.
    if (const std::string context = take_control_context(); !context.empty()) draft.name += " " + context;
    const bool blocked = behind_modal();
    if (blocked) draft.states &= ~std::uint32_t(St::enabled);
    draft.states |= St::focusable;
    draft.actions |= Act::focus;
    // What is needed later is copied out here, because add_node takes the draft by move and it
    // must not be read after that.
    const std::uint32_t can = draft.actions;
    const bool enabled = (draft.states & St::enabled) != 0;
    add_node(std::move(draft));
    const auto request = take_request(control_node_id(item));
    // Focus passes this test for a disabled control, which may be looked at though not pressed;
    // behind a modal even focus is refused. An action that the node does not offer is dropped here
    // too.
    if (!request || (can & request->action) == 0 || blocked) return std::nullopt;
    if (request->action == Act::focus) {
        focus_last_item(item);
        return request->action;
    }
    // A disabled control does nothing when clicked, nor when asked.
    if (!enabled) return std::nullopt;
    // As a click: the field being typed into gives the keyboard up (and shows what the control
    // puts there), and the keyboard is on the control.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Only another item's hold is cleared. Clearing the control's own would break off a press it
    // is in the middle of.
    if (g.ActiveId != 0 && g.ActiveId != item) ImGui::ClearActiveID();
    ImGui::SetFocusID(item, ImGui::GetCurrentWindow());
    return request->action;
}

// Controls keep their ID apart from their label: the toolkit reads "##" in a label as the
// start of an ID and would cut a name that holds it. The ID is the label unless one is given.
void push_id(std::string_view label, std::string_view id) {
    // The ID is hashed from a pointer range, so the view needs no terminator. Two controls with
    // the same label in the same ID scope need different ids, or the toolkit takes them for one.
    // The caller must match this with PopID.
    const std::string_view key = id.empty() ? label : id;
    ImGui::PushID(key.data(), key.data() + key.size());
}

// Enter pressed on the control the keyboard is on presses it, as Space does. (Moving onto a
// control with Tab asks for the same "input" activation: only the key tells them apart.)
bool entered(ImGuiID item) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // The false turns key repeat off: holding Enter down presses the control once, not on each
    // repeat.
    return g.NavActivateInputId == item && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                                            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
}

// The label drawn whole inside the last item's frame, in the text colour (faded when disabled).
void label_in_item(std::string_view label, ImVec2 text_size) {
    // Needs the button to be the last item still. The Ex form of the call draws the characters it
    // is given, "##" included, where the plain form would stop at them. Clipping is to the whole
    // frame, not to the padded area, so a tight label is not cut at the padding.
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    const ImRect bb(a, b);
    ImGui::RenderTextClippedEx(ImGui::GetWindowDrawList(), ImVec2(a.x + style.FramePadding.x, a.y),
                               ImVec2(b.x - style.FramePadding.x, b.y), label.data(), label.data() + label.size(),
                               &text_size, ImVec2(style.ButtonTextAlign.x, 0.5f), &bb);
}

// A button of the given height (0: the text's height and the frame padding) with the label
// drawn whole, a stop for Tab like a field, pressed by click, Space or Enter.
bool labelled_button(std::string_view label, std::string_view id, float min_width, float height, bool small) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The size is the larger of what is asked for and what the text needs. With padding 8 by 5, a
    // label 50 by 16 needs 66 by 26, or 66 by 16 when small; a minimum width of 120 then gives 120
    // by 26.
    const ImVec2 text_size = ImGui::CalcTextSize(label.data(), label.data() + label.size(), false);
    const float pad_y = small ? 0.0f : style.FramePadding.y;
    const ImVec2 size(std::max(min_width, text_size.x + style.FramePadding.x * 2.0f),
                      std::max(height, text_size.y + pad_y * 2.0f));
    push_id(label, id);
    // The flag has to be on when the item is added, and it stays pushed until the end of the
    // function, where it is popped along with the ID.
    ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
    // The frame padding that ItemSize takes as the text's offset: with the text centred in a
    // taller button, a plain button beside it lines its text up with this one's.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(style.FramePadding.x, std::floor((size.y - text_size.y) * 0.5f)));
    // The button itself is drawn without words. Its ID comes from the "##button" under the ID
    // pushed above, and label_in_item puts the words on afterwards.
    bool pressed = ImGui::ButtonEx("##button", size, ImGuiButtonFlags_AlignTextBaseLine);
    ImGui::PopStyleVar();
    pressed |= entered(ImGui::GetItemID());
    // Read from the item rather than passed in: a BeginDisabled block around the call, here or
    // further out, shows up in the item's flags.
    const bool enabled = (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0;
    if (const auto done = control_node(ImGui::GetItemID(), {.role = Role::push_button,
                                                            .name = control_name(label, id),
                                                            .states = enabled ? std::uint32_t(St::enabled) : 0u,
                                                            .actions = Act::press})) {
        // A request for focus also comes back from control_node, and it must not count as a press.
        pressed |= *done == Act::press;
    }
    label_in_item(label, text_size);
    ImGui::PopItemFlag();
    ImGui::PopID();
    return pressed;
}

// A check box or radio button with its label drawn whole; the label is part of the control.
bool labelled_toggle(std::string_view label, bool checked, bool round) {
    // Built from the toolkit's low-level parts, since its own check box would cut a label at "##".
    // The mark is drawn from `checked` as passed in; the function only reports a press and leaves
    // the change of value to its caller.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The toolkit sets this for a window whose contents are not being laid out, such as a
    // collapsed one: no space is taken and no node is added.
    if (window->SkipItems) return false;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The ID comes from the label alone, so two toggles with the same label need different ID
    // scopes around them, as the rows of a table have.
    push_id(label, {});
    const ImGuiID id = window->GetID("##toggle");
    ImGui::PopID();
    const ImVec2 text_size = ImGui::CalcTextSize(label.data(), label.data() + label.size(), false);
    const float square = ImGui::GetFrameHeight();
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect box(pos, ImVec2(pos.x + square, pos.y + square));
    // The clickable area takes in the square, the gap and the words. With a square of 26, a gap of
    // 4 and words 100 wide it is 130 wide, so a click on the label counts.
    const ImRect whole(pos, ImVec2(pos.x + square + style.ItemInnerSpacing.x + text_size.x,
                                   pos.y + std::max(square, text_size.y + style.FramePadding.y * 2.0f)));
    // ItemSize moves the layout on whether or not the control can be seen; ItemAdd then says
    // whether it is in view. Leaving out the first when scrolled away would make the page's height
    // jump.
    ImGui::ItemSize(whole, style.FramePadding.y);
    const bool shown = ImGui::ItemAdd(whole, id, nullptr, ImGuiItemFlags_Inputable);
    bool hovered = false, held = false;
    // Scrolled out of view, the control is still there for assistive technology.
    bool pressed = shown && (ImGui::ButtonBehavior(whole, id, &hovered, &held) || entered(id));
    const std::uint32_t states = std::uint32_t(St::enabled | St::checkable) |
                                 (checked ? std::uint32_t(St::checked) : 0u);
    if (const auto done = control_node(id,
                                       {.role = round ? Role::radio_button : Role::check_box,
                                        .name = control_name(label, "toggle"),
                                        .states = states,
                                        .actions = std::uint32_t(Act::press) | (round ? Act::select : Act::toggle)})) {
        // Press, toggle and select all mean the same here, a press; focus alone has already been
        // dealt with by control_node.
        pressed |= *done != Act::focus;
    }
    // A request can press a toggle that is out of view, so the result is returned even though
    // nothing is drawn.
    if (!shown) return pressed;
    if (pressed) ImGui::MarkItemEdited(id);
    ImGui::RenderNavHighlight(whole, id);
    ImDrawList* dl = window->DrawList;
    const ImU32 fill = ImGui::GetColorU32((held && hovered) ? ImGuiCol_FrameBgActive
                                          : hovered         ? ImGuiCol_FrameBgHovered
                                                            : ImGuiCol_FrameBg);
    // The space between the frame and the mark: a square of 26 gives floor(4.33) = 4, so the tick
    // is 18 wide. It never goes below one pixel.
    const float pad = std::max(1.0f, std::floor(square / 6.0f));
    if (round) {
        // Rounded to a whole pixel so that the disc and the dot inside it share a centre and look
        // even.
        const ImVec2 centre(std::round((box.Min.x + box.Max.x) * 0.5f), std::round((box.Min.y + box.Max.y) * 0.5f));
        const float radius = (square - 1.0f) * 0.5f;
        dl->AddCircleFilled(centre, radius, fill, 16);
        if (checked) dl->AddCircleFilled(centre, radius - pad, ImGui::GetColorU32(ImGuiCol_CheckMark), 16);
        if (style.FrameBorderSize > 0.0f)
            dl->AddCircle(centre, radius, ImGui::GetColorU32(ImGuiCol_Border), 16, style.FrameBorderSize);
    } else {
        ImGui::RenderFrame(box.Min, box.Max, fill, true, style.FrameRounding);
        if (checked)
            ImGui::RenderCheckMark(dl, ImVec2(box.Min.x + pad, box.Min.y + pad), ImGui::GetColorU32(ImGuiCol_CheckMark),
                                   square - pad * 2.0f);
    }
    ImGui::RenderTextClippedEx(dl, ImVec2(box.Max.x + style.ItemInnerSpacing.x, box.Min.y), whole.Max, label.data(),
                               label.data() + label.size(), &text_size, ImVec2(0.0f, 0.5f), nullptr);
    return pressed;
}

// The width the page allows from the cursor: the content is at most 760 points wide.
float width_left() {
    // The wrap position is measured from the window's left side, like the cursor, so the
    // difference is a width: a wrap at 760 with the cursor at 20 leaves 740, or less if the window
    // is narrower. Zero or a negative value sets no limit of its own.
    const float wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos;
    const float avail = ImGui::GetContentRegionAvail().x;
    if (wrap > 0.0f) return std::min(avail, wrap - ImGui::GetCursorPosX());
    return avail;
}

// A text's node: static text, or the page's title.
void text_node(std::string_view s, Role role = Role::static_text, int level = 0) {
    // Blank text, such as the filler lines of a figure card, would be an empty stop for someone
    // listening, so it gets no node.
    if (!making_tree() || s.find_first_not_of(' ') == std::string_view::npos) return;
    add_node({.role = role, .name = owned(s), .level = level});
}

// The one path for plain text. The colour is translated for high contrast only for drawing; the
// recorder gets the colour the caller passed.
void draw_text(std::string_view s, Colour colour, FontRole role, bool wrapped, Role node_role = Role::static_text,
               int level = 0) {
    note_text(s);
    ImGui::PushFont(font(role));
    ImGui::PushStyleColor(ImGuiCol_Text, v4(text_colour(colour)));
    // A negative wrap position turns wrapping off even inside a caller that has set one. With
    // `wrapped` the caller's position is left in force.
    if (!wrapped) ImGui::PushTextWrapPos(-1.0f);
    // Takes the text as it is, with no format string, so a percent sign in it is just a character.
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    if (!wrapped) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    text_node(s, node_role, level);
    record(Drawn::Kind::text, s, colour, role, true);
}

// Draws `content` on the upper channel, then a box under it; returns nothing, leaves the
// cursor after the box.
void boxed(const std::function<void()>& content, float margin_x, float margin_y, float min_width, float full_width,
           Colour fill, Colour border, float rounding) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // A splitter of its own, not the draw list's shared one, so that the content may hold another
    // box that splits the same list.
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    // The content goes first because the box's size is known only once it has been laid out. It
    // goes on channel 1, so that the box, drawn later on channel 0, still ends up behind it.
    splitter.SetCurrentChannel(dl, 1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + margin_x, start.y + margin_y));
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    // The content's right edge already includes the left margin, so only the right one is added: a
    // start at 100, a margin of 14 and content ending at 200 give 114, which a minimum of 130
    // raises to 130. A full width, when given, replaces the result whichever is larger.
    float w = std::max(min_width, inner_max.x - start.x + margin_x);
    if (full_width > 0.0f) w = full_width;
    const float h = inner_max.y - start.y + margin_y;
    const ImVec2 end(start.x + w, start.y + h);
    splitter.SetCurrentChannel(dl, 0);
    fill = fill_colour(fill);
    // Under high contrast a surface shows by its frame, not by its shade.
    if (g_sight.high_contrast && fill.a != 0 && border.a == 0) border = fill;
    border = line_colour(border);
    if (fill.a != 0) dl->AddRectFilled(start, end, u32(fill), rounding);
    if (border.a != 0) dl->AddRect(start, end, u32(border), rounding, 0, pt(1.0f));
    splitter.Merge(dl);
    // Back to the start, then one empty item the size of the box: the layout moves on past it, and
    // the box becomes the last item, whose rectangle is what a caller's node or record uses next.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(w, h));
}

}  // namespace

namespace {

void light_theme_colours(ImGuiStyle& style) {
    // First, because it resets the whole colour table: the lines after it change single entries,
    // and nothing stays behind from the high contrast colours.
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
    // Everything starts as window background, so a toolkit colour that is not named below shows as
    // a plain surface rather than in a leftover shade.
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
    // Fully transparent: the page behind a dialog keeps the system's colours instead of being
    // dimmed.
    style.Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0);
    style.Colors[ImGuiCol_NavWindowingDimBg] = ImVec4(0, 0, 0, 0);
}

}  // namespace

// Sets the measures, which are plain numbers not passed through pt, and the light colours whatever
// the sight settings say. For high contrast, apply_sight_colours has to come after it.
void adjust_light_theme(ImGuiStyle& style) {
    style.FrameBorderSize = 1.0f;
    style.FrameRounding = 4.0f;
    style.FramePadding = ImVec2(8.0f, 5.0f);
    style.ItemSpacing = ImVec2(8.0f, 6.0f);
    light_theme_colours(style);
}

void set_sight(const platform::SightSettings& sight) { g_sight = sight; }
const platform::SightSettings& sight() { return g_sight; }

// Touches only colours, never sizes, so it can be run again whenever the settings change. Both
// branches write the whole colour table.
void apply_sight_colours(ImGuiStyle& style) {
    if (g_sight.high_contrast)
        high_contrast_colours(style, g_sight.colours);
    else
        light_theme_colours(style);
}

// These three give the colour back unchanged outside high contrast, so callers can go on naming
// palette colours. Which one to use depends on the colour's job: the same colour may come out
// differently as text, as a surface or as a line.
Colour text_colour(Colour c) { return g_sight.high_contrast ? app::contrast_text(c, g_sight.colours) : c; }
Colour fill_colour(Colour c) { return g_sight.high_contrast ? app::contrast_fill(c, g_sight.colours) : c; }
Colour line_colour(Colour c) { return g_sight.high_contrast ? app::contrast_line(c, g_sight.colours) : c; }

// Zero, a negative number and not-a-number all fail the comparison and become 1, so the scale is
// never a factor that would make sizes vanish or turn round.
void set_scale(float s) { g_scale = s > 0.0f ? s : 1.0f; }
float scale() { return g_scale; }
void set_recorder(Recorder* recorder) { g_recorder = recorder; }

Colour default_text_colour() {
    // Opaque black before the toolkit has a context. Afterwards it is the style's text colour at
    // this moment, including one pushed by PushStyleColor and not yet popped.
    const ImVec4 c = ImGui::GetCurrentContext() != nullptr ? ImGui::GetStyle().Colors[ImGuiCol_Text]
                                                           : ImVec4(0, 0, 0, 1);
    auto byte = [](float f) { return static_cast<std::uint8_t>(std::lround(f * 255.0f)); };
    return {byte(c.x), byte(c.y), byte(c.z), byte(c.w)};
}

// Takes the rectangle of the last item, so call it straight after the drawing it describes. The
// text is copied, so the entry does not depend on the caller's view.
void record(Drawn::Kind kind, std::string_view s, Colour colour, FontRole role, bool enabled, bool checked) {
    if (g_recorder == nullptr) return;
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    g_recorder->items.push_back(Drawn{kind, owned(s), colour, role, enabled, checked, a.x, a.y, b.x, b.y});
}

void text(std::string_view s, Colour colour, FontRole role) { draw_text(s, colour, role, false); }

void text_wrapped(std::string_view s, Colour colour, FontRole role) {
    // Wraps at the content's edge (0) only when no wrap position is in force; one set by a card, a
    // callout or the page is kept.
    const bool pushed = ImGui::GetCurrentWindow()->DC.TextWrapPos < 0.0f;
    if (pushed) ImGui::PushTextWrapPos(0.0f);
    draw_text(s, colour, role, true);
    if (pushed) ImGui::PopTextWrapPos();
}

void space(float points) { ImGui::Dummy(ImVec2(0.0f, pt(points))); }

// A negative spacing is passed on as -1, which the toolkit reads as the style's own spacing; zero
// puts the items right against each other.
void same_line(float spacing_points) { ImGui::SameLine(0.0f, spacing_points < 0.0f ? -1.0f : pt(spacing_points)); }

// Lays out several spans, each with its own font and colour, as one running paragraph. Words are
// placed by hand because the toolkit would wrap each span as a separate block.
void flow(std::initializer_list<Span> spans) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float wrap = window->DC.TextWrapPos;
    // Words are placed in screen coordinates, while the wrap position is relative to the window: a
    // window at 100, a wrap at 760 and no scrolling give a right edge at 860.
    const float right = wrap > 0.0f ? window->Pos.x + wrap - window->Scroll.x
                                    : start.x + ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Position and line height carry over from one span to the next, so a span starts where the
    // last one stopped.
    float x = start.x, y = start.y, line = 0.0f;
    const float space_after = ImGui::GetStyle().ItemSpacing.y;
    for (const Span& span : spans) {
        note_text(span.text);
        ImFont* f = font(span.font);
        line = std::max(line, f->FontSize);
        std::size_t i = 0;
        while (i < span.text.size()) {
            // One word with the spaces that follow it.
            std::size_t end = span.text.find(' ', i);
            // In "to  be" the space is found at 2 and the next letter at 4, so the first word is
            // "to" with both its spaces. Spaces at the end of the text find no next letter and
            // stay with the last word.
            end = end == std::string_view::npos ? span.text.size() : span.text.find_first_not_of(' ', end);
            if (end == std::string_view::npos) end = span.text.size();
            const std::string_view word = span.text.substr(i, end - i);
            const ImVec2 size = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, word.data(), word.data() + word.size());
            // A word that does not fit goes to a new line, unless it is already first on its line:
            // one wider than the whole paragraph is drawn where it is, not pushed down below an
            // empty line.
            if (x > start.x && x + size.x > right) {
                x = start.x;
                y += line + space_after * 0.5f;
                line = f->FontSize;
            }
            dl->AddText(f, f->FontSize, ImVec2(x, y), u32(text_colour(span.colour)), word.data(),
                        word.data() + word.size());
            x += size.x;
            i = end;
        }
    }
    // Words drawn into the draw list take no room in the layout. This item claims the paragraph's
    // full width and height, and gives the node and the records below their rectangle.
    ImGui::Dummy(ImVec2(std::max(0.0f, right - start.x), y + line - start.y));
    if (making_tree()) {
        std::string whole;
        // Heard as one sentence, not cut where the colour or font changes.
        for (const Span& span : spans) whole += span.text;
        text_node(whole);
    }
    for (const Span& span : spans) record(Drawn::Kind::text, span.text, span.colour, span.font, true);
}

void page_title(std::string_view s) { draw_text(s, default_text_colour(), FontRole::heading, true, Role::heading, 1); }

void result_text(std::string_view s, Colour colour) {
    // Drawing the text would add an ordinary text node. Nodes are held back meanwhile, and a
    // single live one is added instead, so that the result is announced when it appears and not
    // met twice.
    hold_back_nodes();
    text_wrapped(s, colour);
    release_nodes();
    if (making_tree()) add_node({.role = Role::static_text, .name = owned(s), .live = true});
}

// The weight comes from the font role passed in; what sets this apart from text() is that it
// follows the wrap position in force.
void bold_text(std::string_view s, Colour colour, FontRole role) { draw_text(s, colour, role, true); }

void callout(Tone tone, std::string_view s) {
    const Colour c = app::tone_colour(tone);
    // Accent is used for the box only, with its words in ink; the other tones colour both. The
    // local name hides the function text_colour here, but draw_text still applies it.
    const Colour text_colour = tone == Tone::accent ? app::palette::ink : c;
    const float w = width_left();
    const float mx = pt(12), my = pt(10);
    hold_back_nodes();
    boxed(
        [&] {
            // The cursor already stands after the left margin, so both margins come off the width:
            // 400 wide with margins of 12 leaves 376 for the text.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w - 2 * mx);
            draw_text(s, text_colour, FontRole::body, true);
            ImGui::PopTextWrapPos();
        },
        mx, my, w, w, app::faded(c, 0.08f), app::faded(c, 0.5f), pt(6));
    release_nodes();
    // An error that appears is told without the user going to it.
    if (making_tree()) add_node({.role = Role::static_text, .name = owned(s), .live = tone == Tone::error});
}

namespace {
// A figure card's node: its number with its words, told again when they change.
void figure_node(std::string_view value, std::string_view label) {
    if (!making_tree()) return;
    const std::string words = owned(value) + " " + owned(label);
    // The key is the constant "figure" and not the words, since the number changes while the card
    // stays the same.
    add_node({.role = Role::static_text, .name = words, .value = words, .id_key = "figure", .live = true});
}
}  // namespace

// Sizes are given in points here and turned to pixels for boxed. The border is transparent, which
// is what makes boxed draw a frame under high contrast.
void card(const std::function<void()>& content, float min_width) {
    boxed(content, pt(14), pt(10), pt(min_width), 0.0f, app::palette::panel, Colour{0, 0, 0, 0}, pt(8));
}

void figure_card(std::string_view value, std::string_view label, Colour colour) {
    // The number and its label are two texts on the screen but one fact, so their own nodes are
    // held back and figure_node says them together.
    hold_back_nodes();
    card(
        [&] {
            text(value, colour, FontRole::bold22);
            text(label, app::palette::muted);
        },
        130);
    release_nodes();
    figure_node(value, label);
}

namespace {
// The lines of a label `width` wide, broken only at spaces ("brought over" stays apart from
// "(534.286 KB)"; the toolkit would also break after the point), and never between a number
// and the unit after it.
std::vector<std::string> label_lines(std::string_view label, float width) {
    // Measured in the body font, the one figure_card_sized draws the lines in; another font there
    // would make the breaks wrong.
    ImFont* f = font(FontRole::body);
    const auto width_of = [f](const std::string& s) {
        return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, s.c_str()).x;
    };
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    // The end of the label counts as a last word's end, hence "<=". An empty label goes round once
    // and gives one empty line, so the result always has at least one line.
    while (at <= label.size()) {
        std::size_t space = std::min(label.find(' ', at), label.size());
        // In "took 3 MB now" the space after "3" follows a digit, so the search goes on to the
        // next one and "3 MB" is kept as one word.
        while (space < label.size() && space > at && label[space - 1] >= '0' && label[space - 1] <= '9')
            space = std::min(label.find(' ', space + 1), label.size());
        const std::string word(label.substr(at, space - at));
        const std::string longer = line.empty() ? word : std::string(line).append(" ").append(word);
        // A line is closed only when it holds something: a word wider than the card gets a line to
        // itself and runs over rather than being split.
        if (!line.empty() && width_of(longer) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        at = space + 1;
    }
    lines.push_back(line);
    return lines;
}

// A figure card `width` wide (pixels) whose label breaks into lines inside it, `label_lines`
// lines tall, so that the cards of a row are as tall as each other.
void figure_card_sized(const Figure& f, float width, std::size_t line_count) {
    hold_back_nodes();
    boxed(
        [&] {
            text(f.value, f.colour, FontRole::bold22);
            // 28 points are the two side margins of 14 given to boxed below, the same amount
            // figure_row takes off when it counts lines.
            const auto lines = label_lines(f.label, width - pt(28));
            ImGui::BeginGroup();
            for (const auto& line : lines) draw_text(line, app::palette::muted, FontRole::body, false);
            // Blank lines bring a short label up to the height of the row's tallest one.
            for (std::size_t i = lines.size(); i < line_count; ++i)
                draw_text(" ", app::palette::muted, FontRole::body, false);
            ImGui::EndGroup();
            // The lines have been recorded one by one; this adds the label whole, with the group's
            // rectangle, so it can be found as it was passed in.
            record(Drawn::Kind::text, f.label, app::palette::muted, FontRole::body, true);
        },
        pt(14), pt(10), width, width, app::palette::panel, Colour{0, 0, 0, 0}, pt(8));
    release_nodes();
    figure_node(f.value, f.label);
}
}  // namespace

// Tries in turn: cards at their natural width, the widest one narrowed, equal widths, and at last
// several rows. Cards of 150, 130 and 300 with gaps of 10 need 600. A room of 520 narrows the
// widest to 220; 420 would leave it 120, under the minimum of 130, so each gets 133; at 400 an
// equal share is under 130 too, and the cards go onto more rows.
void figure_row(const std::vector<Figure>& figures) {
    const float gap = pt(10);
    const float padding = pt(28);
    ImFont* body = font(FontRole::body);
    ImFont* big = font(FontRole::bold22);
    std::vector<float> widths;
    float total = 0.0f;
    for (const Figure& f : figures) {
        note_text(f.label);
        const float inner = std::max(body->CalcTextSizeA(body->FontSize, FLT_MAX, 0.0f, f.label.c_str()).x,
                                     big->CalcTextSizeA(big->FontSize, FLT_MAX, 0.0f, f.value.c_str()).x);
        widths.push_back(std::max(pt(130), inner + padding));
        total += widths.back() + (widths.size() > 1 ? gap : 0.0f);
    }
    const float room = width_left();
    const float n = static_cast<float>(figures.size());
    // The test for an empty list keeps the widest-card search and the division by the number of
    // cards away from zero cards.
    if (total > room && !figures.empty()) {
        // Rather than send a card onto a row of its own: the widest card gives up what is
        // missing (its label wraps), or, where that is too much, the cards share the row.
        std::vector<float> fitted = widths;
        const auto widest = static_cast<std::size_t>(std::max_element(fitted.begin(), fitted.end()) - fitted.begin());
        fitted[widest] -= total - room;
        const float equal = (room - gap * (n - 1.0f)) / n;
        if (fitted[widest] < pt(130)) fitted.assign(figures.size(), equal);
        // Looks at whichever width is now in place, the narrowed or the equal one. Failing it
        // falls through to the rows below, which use the natural widths.
        if (fitted[widest] >= pt(130)) {
            std::size_t line_count = 1;
            for (std::size_t i = 0; i < figures.size(); ++i)
                line_count = std::max(line_count, label_lines(figures[i].label, fitted[i] - padding).size());
            for (std::size_t i = 0; i < figures.size(); ++i) {
                if (i > 0) ImGui::SameLine(0.0f, gap);
                figure_card_sized(figures[i], fitted[i], line_count);
            }
            return;
        }
    }
    float right = 0.0f;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figure& f = figures[i];
        if (i > 0) {
            ImGui::SameLine(0.0f, gap);
            // SameLine comes first so that the cursor stands where the card would begin; if the
            // card would pass the right edge, NewLine takes it down to a new row instead.
            if (ImGui::GetCursorPosX() + widths[i] > right) ImGui::NewLine();
        }
        // Set at the first card, from the row's own left edge, and kept for the later ones, whose
        // cursor has moved.
        if (i == 0) right = ImGui::GetCursorPosX() + room;
        figure_card(f.value, f.label, f.colour);
    }
}

void frame(const std::function<void()>& content, Colour border, float margin_x, float margin_y, float rounding,
           float width_points, Colour fill) {
    // A width of zero or less means as wide as the page allows; a larger one is still cut to what
    // is left. It is passed as both the minimum and the full width, so the content decides only
    // the height.
    const float w = width_points > 0.0f ? std::min(pt(width_points), width_left()) : width_left();
    boxed(
        [&] {
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w - 2 * pt(margin_x));
            content();
            ImGui::PopTextWrapPos();
        },
        pt(margin_x), pt(margin_y), w, w, fill, border, pt(rounding));
}

bool primary_button(std::string_view label, bool enabled, std::string_view id) {
    note_text(label);
    Colour fill = enabled ? app::palette::accent : app::palette::accent_disabled;
    Colour hovered = enabled ? app::hex(0x0A4F96) : app::palette::accent_disabled;
    Colour pressed = enabled ? app::hex(0x08427E) : app::palette::accent_disabled;
    Colour label_colour = app::palette::white;
    // Hover and press get no shade of their own in high contrast: the three states share one
    // system colour.
    if (g_sight.high_contrast) {
        // The system's highlight while it can be pressed; a framed, greyed button when not.
        const platform::SystemColours& system = g_sight.colours;
        fill = hovered = pressed = app::system_colour(enabled ? system.highlight : system.button_face);
        label_colour = app::system_colour(enabled ? system.highlight_text : system.gray_text);
    }
    ImGui::PushFont(font(FontRole::bold));
    ImGui::PushStyleColor(ImGuiCol_Button, v4(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(pressed));
    ImGui::PushStyleColor(ImGuiCol_Text, v4(label_colour));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, pt(6));
    // The disabled colours have been chosen above; without this, BeginDisabled would fade them a
    // second time. It reads the value when it is called, so the push must come first.
    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pt(14), ImGui::GetStyle().FramePadding.y));
    ImGui::BeginDisabled(!enabled);
    const bool clicked = labelled_button(label, id, pt(120), primary_button_height(), false);
    ImGui::EndDisabled();
    // The counts match the three variables and four colours pushed above; adding a push means
    // changing them.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    record(Drawn::Kind::button, label, app::palette::white, FontRole::bold, enabled);
    return clicked && enabled;
}

// Shared by primary_button and row_button, so that the two stand at the same height side by side.
float primary_button_height() { return pt(36); }

namespace {
// A height of zero lets the text and padding decide. The colours come from the style, which also
// fades the button when it is disabled.
bool plain_button(std::string_view label, bool enabled, std::string_view id, float height, bool small) {
    note_text(label);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = labelled_button(label, id, 0.0f, height, small);
    ImGui::EndDisabled();
    record(Drawn::Kind::button, label, default_text_colour(), FontRole::body, enabled);
    return clicked && enabled;
}
}  // namespace

bool button(std::string_view label, bool enabled, std::string_view id) {
    return plain_button(label, enabled, id, 0.0f, false);
}
bool row_button(std::string_view label, bool enabled, std::string_view id) {
    return plain_button(label, enabled, id, primary_button_height(), false);
}
bool small_button(std::string_view label, bool enabled, std::string_view id) {
    return plain_button(label, enabled, id, 0.0f, true);
}

// The words go to the next control that adds a node, so call this right before the control they
// describe, such as the button of a table's row.
void control_context(std::string_view words) { set_control_context(words); }

void busy_row(std::string_view s) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float r = h * 0.4f;
    const ImVec2 centre(p.x + h * 0.5f, p.y + h * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 colour = u32(text_colour(app::palette::muted));
    if (g_sight.reduce_motion) {
        // The system asks for less motion: a still mark, three dots, in place of the spinner.
        for (int i = -1; i <= 1; ++i)
            dl->AddCircleFilled(ImVec2(centre.x + static_cast<float>(i) * r * 0.9f, centre.y), r * 0.28f, colour, 12);
    } else {
        // The angle comes from the clock, not from a count of frames, so the speed does not depend
        // on the frame rate: 6 radians a second is a turn in about 1.05 seconds. The arc covers
        // 4.5 of the circle's 6.28 radians, and the gap makes the turning visible.
        const float a0 = static_cast<float>(ImGui::GetTime()) * 6.0f;
        dl->PathArcTo(centre, r, a0, a0 + 4.5f, 24);
        dl->PathStroke(colour, 0, std::max(1.5f, pt(2)));
    }
    // The mark was drawn without taking room; this square reserves it so that the words start
    // beside it.
    ImGui::Dummy(ImVec2(h, h));
    ImGui::SameLine();
    mark_busy();
    draw_text(s, app::palette::muted, FontRole::body, true);
}

bool checkbox(std::string_view label, bool& value) {
    note_text(label);
    const bool changed = labelled_toggle(label, value, false);
    // The toggle was drawn with the old value, so the new mark shows in the next frame; the
    // recorder already gets the new one.
    if (changed) value = !value;
    record(Drawn::Kind::checkbox, label, default_text_colour(), FontRole::body, true, value);
    return changed;
}

bool radio(std::string_view label, bool active) {
    note_text(label);
    // Changes nothing itself: the caller moves the choice. Pressing the one already active also
    // returns true.
    const bool clicked = labelled_toggle(label, active, true);
    record(Drawn::Kind::radio, label, default_text_colour(), FontRole::body, true, active);
    return clicked;
}

namespace {
// Puts `value` into the field being typed into: the field keeps its own copy of the text while
// it is active, and would go on showing (and giving back) what was there.
int replace_text(ImGuiInputTextCallbackData* data) {
    const auto* value = static_cast<const std::string*>(data->UserData);
    // The callback runs in each frame the field is active. Text that already matches is left
    // alone, so the cursor and the selection are not disturbed.
    if (std::string_view(data->Buf, static_cast<std::size_t>(data->BufTextLen)) != *value) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, value->data(), value->data() + value->size());
    }
    return 0;
}
}  // namespace

bool input_text(std::string_view id, std::string& value, std::string_view hint, float width_points,
                bool value_replaced) {
    // The field's ID, worked out before it is drawn. Requests are taken here and not by
    // control_node, because new text has to be in `value`, and focus asked for, before the
    // toolkit's call.
    const ImGuiID item = ImGui::GetID(id.data(), id.data() + id.size());
    std::optional<access::Request> request;
    const bool blocked = making_tree() && behind_modal();
    if (making_tree()) {
        request = take_request(control_node_id(item));
        if (blocked) request.reset();
        if (request && request->action == Act::set_text) {
            // As if the user had typed it: the page sees a change, and a field being typed
            // into shows the new text.
            value = request->text;
            value_replaced = true;
        } else if (request && request->action == Act::focus) {
            // Aims at the next item submitted, so it must stay ahead of the InputText call.
            ImGui::SetKeyboardFocusHere();
        }
    }
    note_text(value);
    note_text(hint);
    ImGui::SetNextItemWidth(pt(width_points));
    // The callback reads this copy while the toolkit may be writing to `value`, so the two must
    // not be the same string. It is only read there, which is why the const can be cast away.
    const std::string replacement = value;
    const bool changed = value_replaced ? ImGui::InputTextWithHint(owned(id).c_str(), owned(hint).c_str(), &value,
                                                                   ImGuiInputTextFlags_CallbackAlways, &replace_text,
                                                                   const_cast<std::string*>(&replacement))
                                        : ImGui::InputTextWithHint(owned(id).c_str(), owned(hint).c_str(), &value);
    if (making_tree()) {
        std::string name = take_field_label();
        // The name is the label field_label left for this field, else the hint, else the id made
        // readable.
        if (name.empty()) name = hint.empty() ? app::readable_id(id) : owned(hint);
        add_node({.role = Role::text_field,
                  .name = std::move(name),
                  .value = app::field_value_for_others(value),
                  .states = (blocked ? 0u : std::uint32_t(St::enabled)) | std::uint32_t(St::focusable),
                  .actions = std::uint32_t(Act::set_text | Act::focus),
                  .id = control_node_id(item)});
    }
    record(Drawn::Kind::input, id, default_text_colour(), FontRole::body, true);
    // Text set by a client is reported as a change even when the toolkit saw none, since `value`
    // was already replaced before it looked.
    return changed || (request && request->action == Act::set_text);
}

// Draws a header that opens and closes and returns whether its content should be drawn now.
// Nothing is pushed for the content, so the caller has no TreePop to make.
bool section(std::string_view label, Colour colour, bool open_at_first, std::string_view id) {
    note_text(label);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(text_colour(colour)));
    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanAvailWidth;
    // Counts only until the toolkit has an open state stored for this ID; after that the stored
    // one wins.
    if (open_at_first) flags |= ImGuiTreeNodeFlags_DefaultOpen;
    // An unframed header draws its text whole; the ID is kept apart from it.
    const std::string key = owned(id.empty() ? label : id);
    const std::string shown = owned(label);
    ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
    bool open = ImGui::TreeNodeEx(key.c_str(), flags, "%s", shown.c_str());
    ImGui::PopItemFlag();
    const ImGuiID item = ImGui::GetItemID();
    const bool was_open = open;
    bool asked = false;
    if (const auto done = control_node(
            item, {.role = Role::push_button,
                   .name = control_name(label, id),
                   .states = std::uint32_t(St::enabled | St::expandable) | (open ? std::uint32_t(St::expanded) : 0u),
                   .actions = Act::press})) {
        asked = *done == Act::press;
    }
    if (entered(item) || asked) {
        // `open` makes the change count in this frame, and the stored value, kept under the item's
        // ID where the tree node looks for it, in the ones after.
        open = !was_open;
        ImGui::GetStateStorage()->SetInt(item, open ? 1 : 0);
    }
    ImGui::PopStyleColor();
    record(Drawn::Kind::section, label, colour, FontRole::body, true, open);
    return open;
}

void progress_bar(float fraction, std::string_view overlay, Colour fill) {
    note_text(overlay);
    const Colour drawn_fill = g_sight.high_contrast ? app::system_colour(g_sight.colours.highlight) : fill;
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram, v4(drawn_fill));
    // The bar, the label's place and the node's number use this clamped value, so a fraction of
    // 1.2 shows as a full bar and is told as 100.
    const float shown = std::clamp(fraction, 0.0f, 1.0f);
    // The label is drawn here, not by the toolkit: where the fill reaches it, the part over
    // the fill is drawn in a colour that reads on the fill.
    ImGui::ProgressBar(shown, ImVec2(width_left(), 0.0f), "");
    ImGui::PopStyleColor();
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        ImRect bb(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        bb.Expand(ImVec2(-style.FrameBorderSize, -style.FrameBorderSize));
        // The x where the fill stops: a bar from 10 to 210 at 0.25 gives 60. The label changes
        // colour there.
        const float fill_end = ImLerp(bb.Min.x, bb.Max.x, shown);
        const std::string label = owned(overlay);
        const ImVec2 size = ImGui::CalcTextSize(label.c_str());
        // Where the toolkit puts it: after the fill's end, kept inside the bar.
        const ImVec2 at(ImClamp(fill_end + style.ItemSpacing.x, bb.Min.x, bb.Max.x - size.x - style.ItemInnerSpacing.x),
                        bb.Min.y);
        const ImVec4 track_v = style.Colors[ImGuiCol_FrameBg];
        const auto byte = [](float f) { return static_cast<std::uint8_t>(std::lround(f * 255.0f)); };
        // Made opaque, since a colour that reads on it is chosen from the colour alone.
        const Colour track{byte(track_v.x), byte(track_v.y), byte(track_v.z), 255};
        const Colour on_track = app::readable_on(track, default_text_colour());
        const Colour on_fill = app::readable_on(drawn_fill, g_sight.high_contrast
                                                                ? app::system_colour(g_sight.colours.highlight_text)
                                                                : default_text_colour());
        // The label in `colour`, shown only between x0 and x1.
        const auto draw_part = [&](float x0, float x1, Colour colour) {
            if (x1 <= x0) return;
            ImGui::PushStyleColor(ImGuiCol_Text, v4(colour));
            ImGui::PushClipRect(ImVec2(x0, bb.Min.y), ImVec2(x1, bb.Max.y), true);
            ImGui::RenderTextClipped(at, bb.Max, label.c_str(), nullptr, &size, ImVec2(0.0f, 0.5f), nullptr);
            ImGui::PopClipRect();
            ImGui::PopStyleColor();
        };
        draw_part(bb.Min.x, fill_end, on_fill);
        draw_part(fill_end, bb.Max.x, on_track);
    }
    if (making_tree()) {
        add_node({.role = Role::progress_bar,
                  .name = owned(overlay),
                  .value = owned(overlay),
                  .id_key = "progress",
                  .minimum = 0.0,
                  .maximum = 100.0,
                  .current = std::round(static_cast<double>(shown) * 1000.0) / 10.0});
    }
    record(Drawn::Kind::progress, overlay, default_text_colour(), FontRole::body, true);
}

void field_label(std::string_view s, Colour colour, FontRole font) {
    draw_text(s, colour, font, false);
    // Leaves the words for the next input_text, which takes them as the field's name: draw the
    // label before its field.
    set_field_label(s);
}

bool link(std::string_view label) {
    note_text(label);
    const std::string shown = owned(label);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(app::palette::accent));
    // Sized to the words, because a selectable would otherwise stretch across the line and react
    // to clicks far from the text.
    bool clicked = ImGui::Selectable(shown.c_str(), false, 0, ImGui::CalcTextSize(shown.c_str()));
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (const auto done = control_node(ImGui::GetItemID(), {.role = Role::link, .name = shown, .actions = Act::press}))
        clicked |= *done == Act::press;
    record(Drawn::Kind::button, label, app::palette::accent, FontRole::body, true);
    return clicked;
}

namespace {
// Where the table being drawn stands: indices of its nodes, -1 for none. At most one cell is open
// at a time.
struct TableMaking {
    int table = -1, row = -1, cell = -1;
    bool cell_open = false;
};
// Shared because next_cell is called from inside a row's callback with no handle to the table.
TableMaking g_table;

void close_cell() {
    if (!g_table.cell_open) return;
    // The order matters: the cell first gets the rectangle of what was drawn last, then the row
    // grows to take the cell in, and only then is the cell closed. With no cell open the function
    // does nothing, so it can be called at any row's end.
    set_node_rect_to_last_item(g_table.cell);
    grow_node_rect(g_table.row, g_table.cell);
    close_container();
    g_table.cell_open = false;
}
}  // namespace

void table(std::string_view id, std::string_view name, int columns, std::size_t rows,
           const std::function<void(std::size_t)>& draw_row) {
    const std::string key = owned(id);
    // False when the table is out of view or clipped: no rows are drawn, no nodes are added, and
    // EndTable must not be called.
    if (!ImGui::BeginTable(key.c_str(), columns, ImGuiTableFlags_SizingFixedFit)) return;
    // Saved and put back at the end, so that a table drawn inside a cell leaves the outer one's
    // row and open cell as they were.
    const TableMaking outer = g_table;
    g_table = {};
    // The rectangle is not known yet; it starts as zeros and is set after EndTable.
    g_table.table = making_tree() ? add_node_at({.role = Role::table,
                                                 .name = owned(name),
                                                 .id = control_node_id(ImGui::GetID(key.c_str()))},
                                                0, 0, 0, 0)
                                  : -1;
    open_container(g_table.table);
    for (std::size_t i = 0; i < rows; ++i) {
        // The row's number is part of the IDs inside it, so the same button label can stand in
        // each row.
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextRow();
        g_table.row = making_tree() ? add_node_at({.role = Role::row, .id_key = "row " + std::to_string(i)}, 0, 0, 0, 0)
                                    : -1;
        open_container(g_table.row);
        draw_row(i);
        // No next_cell follows a row's last cell, so it is closed here, before the row that
        // contains it.
        close_cell();
        close_container();
        ImGui::PopID();
    }
    close_container();
    const int table_node = g_table.table;
    g_table = outer;
    ImGui::EndTable();
    // EndTable has just made the whole table the last item. The index was copied out beforehand
    // because g_table is the outer table's again.
    set_node_rect_to_last_item(table_node);
}

// Call it from draw_row ahead of each cell's content, the first one included. It closes the cell
// before, if there is one, and opens the next.
void next_cell() {
    close_cell();
    ImGui::TableNextColumn();
    if (!making_tree()) return;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Starts as an empty rectangle at the cursor; close_cell gives it its real size.
    g_table.cell = add_node_at({.role = Role::cell, .id_key = "cell"}, at.x, at.y, at.x, at.y);
    open_container(g_table.cell);
    g_table.cell_open = true;
}

namespace {
int g_dialog_node = -1;
}  // namespace

// Call it in each frame, with `open` saying whether the dialog should be there. The title is not
// shown: it is the popup's ID and the name told to assistive technology, so dialogs on the page
// need different ones.
void dialog(std::string_view title, bool open, float width_points, const std::function<void()>& content) {
    if (!open) return;
    const std::string key = owned(title);
    // Asking again while the popup is already open keeps it as it is, so this can run in each
    // frame.
    ImGui::OpenPopup(key.c_str());
    // A height of zero lets the window grow to its content.
    ImGui::SetNextWindowSize(ImVec2(pt(width_points), 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(24), pt(20)));
    const bool shown = ImGui::BeginPopupModal(key.c_str(), nullptr,
                                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
    // Popped as soon as the window has taken it, so that windows opened by the content get the
    // usual padding.
    ImGui::PopStyleVar();
    if (!shown) return;
    // Kept so that a dialog opened from this one's content hands the place back when it ends.
    const int outer = g_dialog_node;
    if (making_tree()) {
        const ImGuiWindow* window = ImGui::GetCurrentWindow();
        // The rectangle comes from the window itself, there being no last item yet that covers the
        // dialog.
        g_dialog_node = add_node_at({.role = Role::dialog, .name = key, .id = control_node_id(window->ID)},
                                    window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                                    window->Pos.y + window->Size.y);
    }
    open_container(g_dialog_node);
    ImGui::PushTextWrapPos(0.0f);
    content();
    ImGui::PopTextWrapPos();
    close_container();
    g_dialog_node = outer;
    ImGui::EndPopup();
}

// Call it from inside the dialog's content. The caller must also pass open = false from then on,
// or the next call to dialog opens it again.
void close_dialog() { ImGui::CloseCurrentPopup(); }

// True in the frame in which the current window first shows, so it has to be asked from inside the
// content: the moment to set the first focus, for example.
bool dialog_appearing() { return ImGui::IsWindowAppearing(); }

}  // namespace shiftover::ui
