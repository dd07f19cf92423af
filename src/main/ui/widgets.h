#pragma once
// The drawing helpers every page uses. Each text and control goes through here, so that
// its characters reach the font atlas and a test can read back what a frame drew.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "main/palette.h"
#include "main/ui/fonts.h"
#include "platform/sight_settings.h"

struct ImGuiStyle;

namespace shiftover::ui {

using app::Colour;
using app::Tone;

// Framed fields and buttons on the light theme, so that empty fields show on a white page.
void adjust_light_theme(ImGuiStyle& style);

// The system's settings for sight (high contrast, less motion), set by the window before a
// frame; the helpers draw by them.
void set_sight(const platform::SightSettings& sight);
const platform::SightSettings& sight();
// The toolkit's own colours (fields, plain buttons, frames, the focus frame) for them: the
// light theme, or the system's colours under high contrast.
void apply_sight_colours(ImGuiStyle& style);
// A colour as drawn under them: for texts, for surfaces, for frames and rules.
Colour text_colour(Colour c);
Colour fill_colour(Colour c);
Colour line_colour(Colour c);

// Sizes are written in logical points and multiplied by the display scale.
void set_scale(float scale);
float scale();
inline float pt(float points) { return points * scale(); }

// What a frame drew, for tests: texts and controls in drawing order.
struct Drawn {
    enum class Kind { text, button, checkbox, radio, input, section, progress, image };
    Kind kind = Kind::text;
    std::string text;  // the text, the control's label, or a field's whole id
    Colour colour;     // text colour
    FontRole font = FontRole::body;
    bool enabled = true;
    bool checked = false;                  // check boxes and radio buttons
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // screen rectangle
};
struct Recorder {
    std::vector<Drawn> items;
};
// While set, every helper appends what it draws.
void set_recorder(Recorder* recorder);

Colour default_text_colour();

void text(std::string_view s, Colour colour = default_text_colour(), FontRole font = FontRole::body);
void text_wrapped(std::string_view s, Colour colour = default_text_colour(), FontRole font = FontRole::body);
void space(float points);
void same_line(float spacing_points = -1.0f);

// Texts in several colours and fonts flowing as one paragraph, wrapped at word breaks.
struct Span {
    std::string_view text;
    Colour colour;
    FontRole font = FontRole::body;
};
void flow(std::initializer_list<Span> spans);

void page_title(std::string_view s);
// A wrapped text that is the result of a press ("Saved to …"): told to a screen reader when it
// appears or changes, as a polite live region.
void result_text(std::string_view s, Colour colour = default_text_colour());
void bold_text(std::string_view s, Colour colour = default_text_colour(), FontRole font = FontRole::bold);
void callout(Tone tone, std::string_view s);
// A panel-coloured box around what `content` draws; `min_width` in points.
void card(const std::function<void()>& content, float min_width = 0.0f);
// A figure card: the value in bold 22-point text in `colour`, the label in muted below it,
// at least 130 points wide.
void figure_card(std::string_view value, std::string_view label, Colour colour);
struct Figure {
    std::string value;
    std::string label;
    Colour colour;
};
// A row of figure cards. Where the page is a little narrow the widest card's label wraps
// (or the cards share the row); only where it is much narrower do cards go on to a new line.
void figure_row(const std::vector<Figure>& figures);
// A box with a 1-point border and no fill, around `content` (framed tables and rows).
void frame(const std::function<void()>& content, Colour border, float margin_x, float margin_y, float rounding,
           float width_points = 0.0f, Colour fill = Colour{0, 0, 0, 0});

// Controls show their label whole, whatever it holds ("##" included); `id` tells controls
// with the same label apart (empty: the label is the ID). Every control is a stop for Tab and
// Shift+Tab, and the one the keyboard is on is pressed with Space or Enter.
bool primary_button(std::string_view label, bool enabled, std::string_view id = {});
float primary_button_height();
bool button(std::string_view label, bool enabled = true, std::string_view id = {});
// A plain button as tall as a primary button, for a row that holds one: the labels line up.
bool row_button(std::string_view label, bool enabled = true, std::string_view id = {});
bool small_button(std::string_view label, bool enabled = true, std::string_view id = {});
// Where several controls share a label, the eye tells them apart by the row they stand in:
// the next control is called by its label followed by `words` ("Remove Accounts.xlsx").
void control_context(std::string_view words);
void busy_row(std::string_view s);

bool checkbox(std::string_view label, bool& value);
bool radio(std::string_view label, bool active);
// A one-line field bound to `value`; true when the user changed it this frame.
// `value_replaced`: the program replaced `value` since the last frame, and a field being
// typed into is to show the new text (and keep its caret).
bool input_text(std::string_view id, std::string& value, std::string_view hint, float width_points,
                bool value_replaced = false);
// A collapsible section whose header is drawn in `colour`; true while open (no end call).
bool section(std::string_view label, Colour colour, bool open_at_first = false, std::string_view id = {});
void progress_bar(float fraction, std::string_view overlay, Colour fill);

// The label drawn beside or above a field: the next field drawn is called by it.
void field_label(std::string_view s, Colour colour = default_text_colour(), FontRole font = FontRole::body);
// A text in the accent colour that is clicked like a button (a hand over it); true when clicked.
bool link(std::string_view label);

// A table of `rows` rows and `columns` columns, called `name` for assistive technology:
// `draw_row(i)` draws row i, calling `next_cell()` before each of its cells.
void table(std::string_view id, std::string_view name, int columns, std::size_t rows,
           const std::function<void(std::size_t)>& draw_row);
void next_cell();

// A modal window with no title bar, `width_points` wide, shown while `open` (it opens the
// first time `open` is true); `content` draws it and may call close_dialog().
void dialog(std::string_view title, bool open, float width_points, const std::function<void()>& content);
void close_dialog();
// The dialog appeared in this frame (the key that opened it is no answer in it).
bool dialog_appearing();

// Reports the last control's rectangle to the recorder (for controls drawn directly).
void record(Drawn::Kind kind, std::string_view text, Colour colour, FontRole font, bool enabled, bool checked = false);

}  // namespace shiftover::ui
