/*
 * Draws whole frames of the window without a display and checks what came out: the sidebar, files
 * dropped on a page, the texts under it, the fonts and the display scale. Each test builds an
 * AppState, hands it to a PageHarness, draws a frame and then looks up the drawn items by their
 * text; later changes to the state show in the next frame. Tasks run against a connection without
 * a network, held back by a gate where a test must look while one is running. Font files and scale
 * belong to the whole process, so tests that change them put them back.
 */
#include <fstream>
#include <string>

#include <imgui.h>

#include <gtest/gtest.h>

#include "main/ui/fonts.h"
#include "page_harness.h"

using namespace shiftover;
using namespace shiftover::app;
using shiftover::testing::offline_connection;
using shiftover::testing::PageHarness;
using ui::Drawn;

namespace {

// The drawn items of the sidebar rows: marker, then name, six times.
std::vector<Drawn> step_rows(const PageHarness& h) {
    std::vector<Drawn> rows;
    const auto& items = h.drawn();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].text == "Connect to ZARVO") {
            // The marker is drawn just before its name, hence i - 1. Were the name the very first
            // item, the index would wrap to the largest value and the loop would not run; the
            // caller's check for 12 items then fails.
            for (std::size_t k = i - 1; k < items.size() && rows.size() < 12; ++k) rows.push_back(items[k]);
            break;
        }
    }
    return rows;
}

}  // namespace

TEST(Sidebar, WithTheDriveStepCurrentEarlierStepsAreDoneAndLaterOnesGrey) {
    AppState state = construct_with({});
    state.step = Step::Drive;
    state.connect.connection = offline_connection();
    PageHarness h(state);
    h.frame();
    const auto rows = step_rows(h);
    // Fatal, since the loop below reads up to index 11.
    ASSERT_EQ(rows.size(), 12u);
    for (int i = 0; i < 6; ++i) {
        // Row i has its marker at 2 * i and its name at 2 * i + 1, so the current step, i = 2, is
        // at 4 and 5.
        const Drawn& marker = rows[2 * i];
        const Drawn& name = rows[2 * i + 1];
        SCOPED_TRACE(name.text);
        EXPECT_EQ(marker.font, ui::FontRole::bold);
        // Connect and Lists come before Drive, so the rows 0 and 1 carry the check mark in place
        // of their number.
        if (i < 2) {
            EXPECT_EQ(marker.text, "\u2714");
            EXPECT_EQ(marker.colour, palette::success);
            EXPECT_EQ(name.colour, palette::muted);
            EXPECT_EQ(name.font, ui::FontRole::body);
        } else if (i == 2) {
            EXPECT_EQ(marker.text, "3");
            EXPECT_EQ(marker.colour, palette::accent);
            EXPECT_EQ(name.colour, palette::ink);
            EXPECT_EQ(name.font, ui::FontRole::bold);
        } else {
            EXPECT_EQ(marker.text, std::to_string(i + 1));
            EXPECT_EQ(marker.colour, palette::muted);
            EXPECT_EQ(name.colour, palette::muted);
        }
    }
    EXPECT_EQ(rows[5].text, "TaxDome Drive");
}

TEST(Sidebar, FootShowsTheConnectionOnlyWhenConnected) {
    AppState state = construct_with({});
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.shows(ui::trademark_note));
    EXPECT_FALSE(h.shows("Connected to"));

    // The pair holds the firm and then the person. With the firm's name empty, the foot falls back
    // to "your firm".
    state.connect.connected_as = std::make_pair(std::string(), std::string("Ann Demo"));
    h.frame();
    EXPECT_TRUE(h.shows("Connected to"));
    EXPECT_TRUE(h.find("your firm"));
    EXPECT_TRUE(h.find("as Ann Demo"));
    const Drawn* note = h.find(ui::trademark_note);
    const Drawn* firm = h.find("your firm");
    ASSERT_TRUE(note && firm);
    EXPECT_LT(firm->y1, note->y0) << "the connection block stands above the note";
}

TEST(Frame, DroppedFilesGoToTheListsStepOnlyAndOnlyWhileNoTaskRuns) {
    AppState state = construct_with({});
    // Requests wait at the gate, so the first task still runs when the second drop arrives.
    const auto gate = std::make_shared<shiftover::testing::Gate>();
    state.connect.connection = offline_connection("no network in this test", gate);
    // Without a network the request waits to be tried again, until the user stops it.
    state.env.steps = shiftover::testing::StepWaits(0).time();
    PageHarness h(state);
    // Opened on every way out, before the state waits for its task.
    const struct OpenAtEnd {
        // A reference is enough: the guard is declared after the gate and the harness, so it is
        // destroyed before both, and a failed ASSERT that leaves the test early cannot leave the
        // task stuck at the gate.
        shiftover::testing::Gate& gate;
        ~OpenAtEnd() { gate.open(); }
    } open_at_end{*gate};

    // All steps but Lists; on these the drop must leave no task behind, so the state is fit for
    // the next round.
    for (Step step : {Step::Connect, Step::Drive, Step::CheckImport, Step::Move, Step::Finish}) {
        state.step = step;
        h.drop({"/tmp/Accounts.xlsx"});
        EXPECT_FALSE(state.busy) << "step " << static_cast<int>(step);
    }

    state.step = Step::Lists;
    h.drop({"/tmp/Accounts.xlsx"});
    ASSERT_TRUE(state.busy);
    EXPECT_EQ(state.busy->text, "Adding the lists…");
    // Kept to recognise the task: a second one would show the same busy text, so only the slot can
    // tell them apart.
    const auto slot = state.busy->slot;
    h.drop({"/tmp/Contacts.csv"});
    ASSERT_TRUE(state.busy);
    EXPECT_EQ(state.busy->slot, slot) << "a drop while a task runs starts nothing";
    // Lets the held request go on and fail; the task then waits to try again, and stop_waiting()
    // ends that wait.
    gate->open();
    EXPECT_TRUE(h.stop_waiting());
    // The file dropped meanwhile is added next, and waits in its turn.
    ASSERT_TRUE(state.busy);
    EXPECT_EQ(state.busy->text, "Adding the lists…");
    EXPECT_TRUE(h.stop_waiting());
    EXPECT_FALSE(state.busy);
    ASSERT_TRUE(state.page_message);
    // The connection's own failure text must reach the user, whatever words the page puts around
    // it.
    EXPECT_NE(state.page_message->find("no network in this test"), std::string::npos);
}

TEST(Frame, BusyTextAndPageMessageStandUnderThePage) {
    AppState state = construct_with({});
    // The request waits at the gate, so the task still runs while the frame is looked at.
    const auto gate = std::make_shared<shiftover::testing::Gate>();
    state.connect.connection = offline_connection("no network in this test", gate);
    state.env.steps = shiftover::testing::StepWaits(0).time();
    const struct OpenAtEnd {
        shiftover::testing::Gate& gate;
        ~OpenAtEnd() { gate.open(); }
    } open_at_end{*gate};
    PageHarness h(state);
    state.step = Step::Lists;
    h.drop({"/tmp/Accounts.xlsx"});
    ASSERT_TRUE(state.busy);
    // Set by hand while the task still runs, so that both texts are due in the same frame and
    // their order can be checked.
    state.page_message = "Something failed.";
    h.frame();

    // Under the page's last control, the busy text first, then the message in the error colour.
    const Drawn* next = h.find("Next", Drawn::Kind::button);
    const Drawn* busy = h.find("Adding the lists\u2026");
    const Drawn* message = h.find("Something failed.");
    ASSERT_TRUE(next);
    ASSERT_TRUE(busy) << "the busy text is not shown";
    ASSERT_TRUE(message);
    EXPECT_EQ(busy->colour, palette::muted);
    EXPECT_EQ(message->colour, palette::error);
    // Coordinates grow downwards: a top edge at or below the other's bottom edge means the two do
    // not overlap.
    EXPECT_GE(busy->y0, next->y1) << "the busy text stands under the page";
    EXPECT_GE(message->y0, busy->y1) << "the message stands under the busy text";
    EXPECT_GE(busy->x0, next->x0) << "in the page's column, not the sidebar's";

    // Once the task ends (it waits to try again until the user stops it), its text goes; the
    // message stays where the page ends.
    gate->open();
    ASSERT_TRUE(h.stop_waiting());
    h.frame();
    EXPECT_FALSE(h.find("Adding the lists\u2026"));
}

TEST(Fonts, CharactersOfNewTextsAreAddedToTheAtlas) {
    AppState state = construct_with({});
    // A firm name in Chinese, Japanese and Korean characters, which reaches the screen through the
    // sidebar's foot.
    state.connect.connected_as = std::make_pair(std::string("张伟会计事务所 山田 김민준"), std::string("Ann"));
    PageHarness h(state);
    if (!ui::loaded_font_names().cjk) GTEST_SKIP() << "no Chinese, Japanese and Korean font here";
    h.frame();
    // The first frame meets characters the atlas lacks and only marks it as out of date; the next
    // frame has them built in.
    EXPECT_TRUE(ui::fonts_out_of_date());
    h.frame();
    EXPECT_FALSE(ui::fonts_out_of_date());
    // One character from each part of the name: 张, 山 and 김.
    for (ImWchar c : {0x5F20, 0x5C71, 0xAE40}) {
        // The lookup without fallback gives null for a missing character, where FindGlyph would
        // give the substitute glyph and hide the gap.
        EXPECT_NE(ui::font(ui::FontRole::bold)->FindGlyphNoFallback(c), nullptr) << c;
        EXPECT_NE(ui::font(ui::FontRole::body)->FindGlyphNoFallback(c), nullptr) << c;
    }
}

TEST(Fonts, WithoutAnyFontFileTheBuiltInFontServesEveryFamily) {
    // Two lists name files that do not exist and two are empty, so both ways of having no font are
    // covered.
    ui::load_font_files({{"/nonexistent/a.ttf"}, {}, {"/nonexistent/c.ttc"}, {}});
    AppState state = construct_with({});
    state.step = Step::Lists;
    {
        // Lives in a block of its own, so the harness is gone before the usual font files are
        // loaded again.
        PageHarness h(state);
        h.frame();
        EXPECT_FALSE(ui::loaded_font_names().ui);
        ASSERT_NE(ui::font(ui::FontRole::bold), nullptr);
        ASSERT_NE(ui::font(ui::FontRole::body), nullptr);
        EXPECT_TRUE(h.find("TaxDome lists"));
    }
    ui::load_font_files(ui::default_font_candidates());
}

// Whether a font file has a glyph of its own for a character (a separate atlas, not the
// program's).
bool font_has(const std::string& path, ImWchar c) {
    if (!std::ifstream(path)) return false;
    ImFontAtlas atlas;
    // ImGui reads pairs of first and last character up to a 0, so this asks for c alone. It keeps
    // the pointer and not a copy, so the array must last until Build().
    const ImWchar ranges[] = {c, c, 0};
    ImFont* font = atlas.AddFontFromFileTTF(path.c_str(), 15.0f, nullptr, ranges);
    if (font == nullptr || !atlas.Build()) return false;
    return font->FindGlyphNoFallback(c) != nullptr;
}

TEST(Fonts, MarksTheInterfaceFontLacksComeFromAFontThatHasThem) {
    const std::string symbols = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::string lacking;
    for (const char* candidate :
         {"/usr/share/fonts/truetype/dejavu/DejaVuMathTeXGyre.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
          "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"}) {
        // Takes the first font that is installed and has no check mark of its own; with a font
        // that has it, nothing would need to come from the symbols font.
        if (std::ifstream(candidate) && !font_has(candidate, 0x2714)) {
            lacking = candidate;
            break;
        }
    }
    if (lacking.empty() || !font_has(symbols, 0x2714)) GTEST_SKIP() << "no font here that lacks the check mark";

    // The font without the mark goes in as the interface font and the one with it as the symbols
    // font, the last list.
    ui::load_font_files({{lacking}, {}, {}, {symbols}});
    AppState state = construct_with({});
    state.step = Step::Drive;
    state.connect.connection = offline_connection();
    {
        PageHarness h(state);
        h.frame();
        EXPECT_TRUE(ui::loaded_font_names().symbols);
        // The sidebar's check mark is drawn in the bold family, the rest in the body font.
        for (const ui::FontRole role : {ui::FontRole::bold, ui::FontRole::body}) {
            // The check mark, the ellipsis, the single right angle quote and the bullet; each must
            // be found in both families, whichever file it comes from.
            for (const ImWchar c : {ImWchar(0x2714), ImWchar(0x2026), ImWchar(0x203A), ImWchar(0x2022)}) {
                const ImFontGlyph* glyph = ui::font(role)->FindGlyphNoFallback(c);
                EXPECT_NE(glyph, nullptr) << "U+" << std::hex << c;
            }
        }
        // What the interface font has stays its own: the same width as from that font alone.
        ImFontAtlas alone;
        ImFontConfig config;
        config.PixelSnapH = true;  // as the program loads its fonts
        // Loaded at the size the program's body font has, since advance widths can be compared
        // only at equal sizes.
        ImFont* own = alone.AddFontFromFileTTF(lacking.c_str(), ui::font(ui::FontRole::body)->FontSize, &config);
        ASSERT_TRUE(own != nullptr && alone.Build());
        EXPECT_FLOAT_EQ(ui::font(ui::FontRole::body)->FindGlyph('W')->AdvanceX, own->FindGlyph('W')->AdvanceX);
    }
    ui::load_font_files(ui::default_font_candidates());
}

TEST(Scale, AtTwiceTheDisplayScaleTheLayoutKeepsItsLogicalSize) {
    AppState state = construct_with({});
    PageHarness h(state, 2120, 1480);
    h.frame();
    const Drawn* title = h.find("Connect to your ZARVO");
    ASSERT_TRUE(title);
    // Copied out as numbers, because the title is looked up anew after the next frame.
    const float x1 = title->x0, height1 = title->y1 - title->y0;
    // Both calls are needed: the first scales the layout's measures, the second builds the glyphs
    // at the new size.
    ui::set_scale(2.0f);
    ui::build_fonts(2.0f);
    h.frame();
    title = h.find("Connect to your ZARVO");
    ASSERT_TRUE(title);
    EXPECT_NEAR(title->x0, 2 * x1, 1.0f) << "sidebar and margins scale with the display";
    EXPECT_NEAR(title->y1 - title->y0, 2 * height1, 2.0f) << "text is drawn at twice the size, not stretched";
    // Back to the usual scale, or tests that run later in this process would be laid out at twice
    // the size.
    ui::set_scale(1.0f);
    ui::build_fonts(1.0f);
}
