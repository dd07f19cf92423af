// The accessibility tree the widgets make while the pages draw, and the requests of a client
// of assistive technology carried out as a click or keys would be.
#include <functional>
#include <set>

#include <gtest/gtest.h>
#include <imgui.h>

#include "page_harness.h"
#include "platform/path_text.h"

using namespace shiftover;
using namespace shiftover::app;
using nlohmann::json;
using platform::access::Action;
using platform::access::Node;
using platform::access::Request;
using platform::access::Role;
using platform::access::Tree;
using shiftover::testing::PageHarness;
using St = platform::access::State;

namespace {

const Node* find(const Tree& tree, Role role, std::string_view name) {
    for (const Node& n : tree.nodes)
        if (n.role == role && n.name == name) return &n;
    return nullptr;
}

std::size_t count(const Tree& tree, Role role) {
    std::size_t n = 0;
    for (const Node& node : tree.nodes) n += node.role == role ? 1 : 0;
    return n;
}

bool inside(const Tree& tree, const Node& node, Role role) {
    for (int p = node.parent; p >= 0; p = tree.nodes[static_cast<std::size_t>(p)].parent)
        if (tree.nodes[static_cast<std::size_t>(p)].role == role) return true;
    return false;
}

// What holds for every tree: a well-formed tree of unique ids, every control named and no
// name or value carrying an id's "##".
void expect_sound(const Tree& tree, const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_FALSE(tree.nodes.empty());
    EXPECT_EQ(tree.nodes[0].role, Role::window);
    EXPECT_EQ(tree.nodes[0].parent, -1);
    std::set<std::uint64_t> ids;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const Node& n = tree.nodes[i];
        EXPECT_NE(n.id, 0u);
        EXPECT_TRUE(ids.insert(n.id).second) << "the id of \"" << n.name << "\" is there twice";
        EXPECT_EQ(n.name.find("##"), std::string::npos) << n.name;
        EXPECT_EQ(n.value.find("##"), std::string::npos) << n.value;
        if (n.actions != 0) {
            EXPECT_FALSE(n.name.empty()) << "a control of role " << static_cast<int>(n.role) << " has no name";
        }
        if (i > 0) {
            ASSERT_GE(n.parent, 0);
            const auto& siblings = tree.nodes[static_cast<std::size_t>(n.parent)].children;
            EXPECT_EQ(std::count(siblings.begin(), siblings.end(), static_cast<int>(i)), 1);
        }
        EXPECT_EQ(tree.find(n.id), &n);
    }
    if (tree.focus) {
        EXPECT_NE(tree.nodes[static_cast<std::size_t>(*tree.focus)].states & St::focused, 0u);
    }
}

std::vector<std::uint64_t> ids_of(const Tree& tree) {
    std::vector<std::uint64_t> ids;
    for (const Node& n : tree.nodes) ids.push_back(n.id);
    return ids;
}

AppState on_step(Step step) {
    AppState state = construct_with({});
    state.step = step;
    state.connect.connection = shiftover::testing::offline_connection("cable unplugged");
    state.move.shiftover_id = 8;
    return state;
}

json preview_answer() {
    json client = {{"key", "d0"},
                   {"name", "Decide 0"},
                   {"fate", {{"action", "decide"}}},
                   {"candidates", json::array({{{"id", "c-d0"}, {"name", "Decide 0"}, {"why", "Same Email"}}})},
                   {"emails", json::array({"d0@example.com"})},
                   {"phones", json::array()},
                   {"city", "Austin"},
                   {"state", "TX"}};
    return {
        {"counts",
         {{"new", 3}, {"into", 2}, {"decide", 1}, {"foldersOpen", 1}, {"documents", 1200}, {"documentBytes", 1000000}}},
        {"clients", json::array({client})},
        {"folders",
         json::array({{{"id", "f0"}, {"name", "Folder 0"}, {"count", 1}, {"bytes", 999999}, {"open", true}}})},
        {"decisions", json::object()}};
}

api::Preview preview() { return std::get<api::Preview>(api::read_preview(preview_answer())); }

struct PageCase {
    const char* name;
    std::function<void(AppState&)> set_up;
    std::function<void(const Tree&)> check;
};

}  // namespace

TEST(AccessTree, EachPageTellsItsControlsWithRolesNamesStatesAndValues) {
    const PageCase cases[] = {
        {"connect, empty", [](AppState& s) { s.step = Step::Connect; },
         [](const Tree& t) {
             const Node* title = find(t, Role::heading, "Connect to your ZARVO");
             ASSERT_TRUE(title);
             EXPECT_EQ(title->level, 1);
             const Node* address = find(t, Role::text_field, "ZARVO address");
             ASSERT_TRUE(address);
             EXPECT_NE(address->actions & Action::set_text, 0u);
             EXPECT_TRUE(find(t, Role::text_field, "Connection code"));
             const Node* paste = find(t, Role::push_button, "Paste from ZARVO");
             ASSERT_TRUE(paste);
             EXPECT_NE(paste->states & St::enabled, 0u);
             EXPECT_NE(paste->states & St::focusable, 0u);
             const Node* connect = find(t, Role::push_button, "Connect");
             ASSERT_TRUE(connect);
             EXPECT_EQ(connect->states & St::enabled, 0u) << "nothing to connect with yet";
             EXPECT_GT(connect->rect.width, 0);
             EXPECT_GT(connect->rect.height, 0);
         }},
        {"connect, a proxy's password in the address",
         [](AppState& s) {
             s.step = Step::Connect;
             s.connect.address_text = "http://ann:s3cr\u00e9t@proxy.example.com:8080 https://zarvo.example.com";
             s.connect.code_text = "ABCD-EFGH";
         },
         [](const Tree& t) {
             const Node* address = find(t, Role::text_field, "ZARVO address");
             ASSERT_TRUE(address);
             EXPECT_EQ(address->value, "http://ann:******@proxy.example.com:8080 https://zarvo.example.com");
             EXPECT_EQ(find(t, Role::text_field, "Connection code")->value, "ABCD-EFGH");
         }},
        {"connect, an error and busy",
         [](AppState& s) {
             s.step = Step::Connect;
             s.page_message = "ZARVO could not be reached.";
             s.busy = app::BusyTask{"Connecting\u2026", std::make_shared<app::OutcomeSlot>()};
         },
         [](const Tree& t) {
             const Node* error = find(t, Role::static_text, "ZARVO could not be reached.");
             ASSERT_TRUE(error);
             EXPECT_TRUE(error->live);
             EXPECT_NE(t.nodes[0].states & St::busy, 0u);
         }},
        {"lists, a table of files",
         [](AppState& s) {
             s.step = Step::Lists;
             s.move.lists.files = {{1, "Accounts.xlsx", "accounts", 12}, {2, "odd.csv", "nothing", 3}};
         },
         [](const Tree& t) {
             EXPECT_TRUE(find(t, Role::heading, "Your TaxDome lists"));
             ASSERT_EQ(count(t, Role::table), 1u);
             EXPECT_TRUE(find(t, Role::table, "Lists added"));
             EXPECT_EQ(count(t, Role::row), 2u);
             EXPECT_EQ(count(t, Role::cell), 8u);
             const Node* name = find(t, Role::static_text, "Accounts.xlsx");
             ASSERT_TRUE(name);
             EXPECT_TRUE(inside(t, *name, Role::row));
             // Each "Remove" says which list it removes, as its row shows the eye.
             for (const char* remove : {"Remove Accounts.xlsx", "Remove odd.csv"}) {
                 const Node* button = find(t, Role::push_button, remove);
                 ASSERT_TRUE(button) << remove;
                 EXPECT_TRUE(inside(t, *button, Role::table));
             }
             EXPECT_FALSE(find(t, Role::push_button, "Remove"));
             // The sidebar tells the current step.
             const Node* step = nullptr;
             for (const Node& n : t.nodes)
                 if (n.role == Role::static_text && (n.states & St::selected) != 0) step = &n;
             ASSERT_TRUE(step);
             EXPECT_EQ(step->name, "TaxDome lists");
             EXPECT_EQ(step->description, "current step");
             EXPECT_TRUE(find(t, Role::push_button, "Add files\u2026"));
         }},
        {"drive, places to choose",
         [](AppState& s) {
             s.step = Step::Drive;
             s.drive.candidates = {
                 {"TaxDome Drive (this computer)", platform::path_from_utf8("/home/ann/TaxDome Drive")},
                 {"Z: (network)", platform::path_from_utf8("/mnt/z")}};
             s.drive.text = "/mnt/z";
         },
         [](const Tree& t) {
             const Node* first = find(t, Role::radio_button, "TaxDome Drive (this computer)");
             ASSERT_TRUE(first);
             EXPECT_EQ(first->states & St::checked, 0u);
             EXPECT_NE(first->actions & Action::select, 0u);
             const Node* field = find(t, Role::text_field, "Where is TaxDome Drive?");
             ASSERT_TRUE(field);
             EXPECT_EQ(field->value, "/mnt/z");
             EXPECT_TRUE(find(t, Role::push_button, "Choose\u2026"));
         }},
        {"check and import, with the confirmation open",
         [](AppState& s) {
             s.step = Step::CheckImport;
             s.move.import.preview = preview();
             s.move.import.confirming = true;
         },
         [](const Tree& t) {
             EXPECT_TRUE(find(t, Role::static_text, "3 new clients"));
             EXPECT_TRUE(find(t, Role::link, "See every client, staff member and kind of work in ZARVO"));
             EXPECT_TRUE(find(t, Role::text_field, "Find a client"));
             const Node* dialog = find(t, Role::dialog, "Import now?");
             ASSERT_TRUE(dialog);
             const Node* import = nullptr;
             for (const Node& n : t.nodes)
                 if (n.role == Role::push_button && n.name == "Import" && inside(t, n, Role::dialog)) import = &n;
             ASSERT_TRUE(import) << "the dialog's own Import button";
             EXPECT_NE(import->states & St::enabled, 0u);
             EXPECT_TRUE(find(t, Role::push_button, "Not yet"));
             // Behind the modal window nothing of the page can be pressed, and says so.
             for (const Node& n : t.nodes) {
                 if ((n.role == Role::push_button || n.role == Role::link || n.role == Role::text_field) &&
                     !inside(t, n, Role::dialog) && !inside(t, n, Role::group)) {
                     EXPECT_EQ(n.states & St::enabled, 0u) << n.name << " behind the modal window";
                 }
             }
         }},
        {"move, a run going on",
         [](AppState& s) {
             s.step = Step::Move;
             auto& p = *s.run.progress;
             p.total = 5000;
             p.done = 1234;
             p.sent = 150;
             p.bytes_sent = 6800000;
             p.running = true;
         },
         [](const Tree& t) {
             const Node* bar = find(t, Role::progress_bar, "1,234 of 5,000 files");
             ASSERT_TRUE(bar);
             EXPECT_EQ(bar->value, "1,234 of 5,000 files");
             ASSERT_TRUE(bar->current && bar->minimum && bar->maximum);
             EXPECT_DOUBLE_EQ(*bar->current, 24.7);
             EXPECT_DOUBLE_EQ(*bar->maximum, 100.0);
             const Node* figure = find(t, Role::static_text, "150 brought over (6.8 MB)");
             ASSERT_TRUE(figure);
             EXPECT_EQ(figure->value, "150 brought over (6.8 MB)");
             EXPECT_TRUE(figure->live);
             EXPECT_FALSE(find(t, Role::static_text, "brought over (6.8 MB)")) << "the card speaks for its texts";
             EXPECT_TRUE(find(t, Role::push_button, "Pause"));
             const Node* room = find(t, Role::radio_button, "Leave room for the office");
             ASSERT_TRUE(room);
             EXPECT_TRUE(room->states & platform::access::checked);
             const Node* full = find(t, Role::radio_button, "As fast as possible");
             ASSERT_TRUE(full);
             EXPECT_FALSE(full->states & platform::access::checked);
             EXPECT_TRUE(find(t, Role::radio_button, "At most"));
             const Node* limit = find(t, Role::text_field, "Upload limit in Mbit/s");
             ASSERT_TRUE(limit);
             EXPECT_EQ(limit->value, "20");
             EXPECT_TRUE(find(t, Role::check_box,
                              "Full speed outside office hours (weekdays 7:00\u201318:00 are office hours)"));
         }},
    };
    for (const PageCase& c : cases) {
        AppState state = on_step(Step::Connect);
        c.set_up(state);
        PageHarness h(state);
        h.frames(2);
        const Tree first = h.tree();
        expect_sound(first, c.name);
        SCOPED_TRACE(c.name);
        c.check(first);
        h.frame();
        EXPECT_EQ(ids_of(h.tree()), ids_of(first)) << "a control that stays keeps its id";
        state.run.progress->running = false;
    }
}

TEST(AccessTree, IdsOfControlsThatStayDoNotChangeWhenTextsAroundThemDo) {
    AppState state = on_step(Step::Move);
    auto& p = *state.run.progress;
    p.total = 100;
    p.done = 1;
    p.running = true;
    PageHarness h(state);
    h.frame();
    const auto bar = find(h.tree(), Role::progress_bar, "1 of 100 files")->id;
    const auto pause = find(h.tree(), Role::push_button, "Pause")->id;
    p.done = 2;
    p.sent = 2;
    h.frame();
    ASSERT_TRUE(find(h.tree(), Role::progress_bar, "2 of 100 files"));
    EXPECT_EQ(find(h.tree(), Role::progress_bar, "2 of 100 files")->id, bar);
    EXPECT_EQ(find(h.tree(), Role::push_button, "Pause")->id, pause);
    p.running = false;
}

TEST(AccessTree, RequestsDoWhatAClickOrTypingDoes) {
    AppState state = on_step(Step::Connect);
    state.connect.connection.reset();
    PageHarness h(state);
    h.frame();
    // "Paste from ZARVO" pressed by a client: both fields filled from the clipboard.
    h.set_clipboard("https://zarvo.firm.example.com\nABCD-EFGH-2345-WXYZ");
    h.request({find(h.tree(), Role::push_button, "Paste from ZARVO")->id, Action::press, {}});
    EXPECT_EQ(state.connect.address_text, "https://zarvo.firm.example.com");
    EXPECT_EQ(state.connect.code_text, "ABCDEFGH2345WXYZ");
    h.frame();
    EXPECT_EQ(find(h.tree(), Role::text_field, "ZARVO address")->value, "https://zarvo.firm.example.com");

    // A text set into a field is typed: the whole copied text in one field fills both.
    h.request({find(h.tree(), Role::text_field, "Connection code")->id, Action::set_text,
               "https://other.example.com wxyz-2345-efgh-abcd"});
    EXPECT_EQ(state.connect.address_text, "https://other.example.com");
    EXPECT_EQ(state.connect.code_text, "WXYZ2345EFGHABCD");
    h.request({find(h.tree(), Role::text_field, "ZARVO address")->id, Action::set_text, "https://third.example.com"});
    EXPECT_EQ(state.connect.address_text, "https://third.example.com");

    // Focus on the address field, then Tab: the keyboard goes on to the code field.
    h.request({find(h.tree(), Role::text_field, "ZARVO address")->id, Action::focus, {}});
    h.frame();
    ASSERT_TRUE(h.tree().focus);
    EXPECT_EQ(h.tree().nodes[static_cast<std::size_t>(*h.tree().focus)].name, "ZARVO address");
    h.key(ImGuiKey_Tab);
    h.frame();
    ASSERT_TRUE(h.tree().focus);
    EXPECT_EQ(h.tree().nodes[static_cast<std::size_t>(*h.tree().focus)].name, "Connection code");
    // From one field straight to another.
    h.request({find(h.tree(), Role::text_field, "ZARVO address")->id, Action::focus, {}});
    h.frame();
    ASSERT_TRUE(h.tree().focus);
    EXPECT_EQ(h.tree().nodes[static_cast<std::size_t>(*h.tree().focus)].name, "ZARVO address");

    // A button pressed while a field has the keyboard does what a click does: the field gives
    // the keyboard up and shows what the button put there.
    h.request({find(h.tree(), Role::text_field, "Connection code")->id, Action::focus, {}});
    h.request({find(h.tree(), Role::text_field, "Connection code")->id, Action::set_text, "AAAA-BBBB-CCCC-DDDD"});
    h.frame();
    h.request({find(h.tree(), Role::push_button, "Paste from ZARVO")->id, Action::press, {}});
    h.frames(2);
    EXPECT_EQ(state.connect.code_text, "ABCDEFGH2345WXYZ");
    EXPECT_EQ(find(h.tree(), Role::text_field, "Connection code")->value, "ABCDEFGH2345WXYZ");
    EXPECT_EQ(find(h.tree(), Role::text_field, "ZARVO address")->value, "https://zarvo.firm.example.com");

    // Focus on a button, then Tab goes on from there, and Space presses what it reached.
    h.request({find(h.tree(), Role::push_button, "Paste from ZARVO")->id, Action::focus, {}});
    h.frame();
    EXPECT_EQ(h.keyboard_on(), "Paste from ZARVO");
    h.key(ImGuiKey_Tab);
    h.frame();
    ASSERT_TRUE(h.tree().focus);
    EXPECT_EQ(h.tree().nodes[static_cast<std::size_t>(*h.tree().focus)].name, "ZARVO address");
}

TEST(AccessTree, ADisabledControlOrOneThatIsGoneDoesNothing) {
    AppState state = on_step(Step::Connect);
    PageHarness h(state);
    h.frame();
    const Node* connect = find(h.tree(), Role::push_button, "Connect");
    ASSERT_TRUE(connect);
    ASSERT_EQ(connect->states & St::enabled, 0u);
    h.request({connect->id, Action::press, {}});
    EXPECT_FALSE(state.busy) << "a disabled button is not pressed";
    // A request for a control of a page that was left, or an action the control has not.
    const auto paste = find(h.tree(), Role::push_button, "Paste from ZARVO")->id;
    h.request({paste, Action::set_text, "x"});
    h.request({0x1234567, Action::press, {}});
    state.step = Step::Lists;
    h.frame();
    h.request({paste, Action::press, {}});
    EXPECT_FALSE(state.page_message);
    expect_sound(h.tree(), "after the page changed");
}

TEST(AccessTree, ToggleSelectAndSectionsAsAClickWould) {
    {
        AppState state = on_step(Step::Drive);
        state.drive.candidates = {{"Drive one", platform::path_from_utf8("/srv/drive one")}};
        PageHarness h(state);
        h.frame();
        const Node* radio = find(h.tree(), Role::radio_button, "Drive one");
        ASSERT_TRUE(radio);
        h.request({radio->id, Action::select, {}});
        EXPECT_EQ(state.drive.text, platform::path_display(platform::path_from_utf8("/srv/drive one")));
        h.frame();
        EXPECT_NE(find(h.tree(), Role::radio_button, "Drive one")->states & St::checked, 0u);
    }
    {
        AppState state = on_step(Step::Finish);
        state.move.check.answer = api::CheckAnswer{
            .here = 3, .refused_count = 1, .refused = {{"a/b.exe", "not allowed"}}};
        PageHarness h(state);
        h.frame();
        const Node* box = find(h.tree(), Role::check_box, "Leave these files in TaxDome and finish");
        ASSERT_TRUE(box) << ::testing::PrintToString(h.texts());
        EXPECT_EQ(box->states & St::checked, 0u);
        h.request({box->id, Action::toggle, {}});
        EXPECT_TRUE(state.move.check.accept_refused);
        h.frame();
        EXPECT_NE(find(h.tree(), Role::check_box, "Leave these files in TaxDome and finish")->states & St::checked, 0u);

        const Node* show = find(h.tree(), Role::push_button, "Show them");
        ASSERT_TRUE(show);
        EXPECT_EQ(show->states & St::expanded, 0u);
        h.request({show->id, Action::press, {}});
        h.frame();
        EXPECT_NE(find(h.tree(), Role::push_button, "Show them")->states & St::expanded, 0u);
        EXPECT_TRUE(h.shows("a/b.exe"));
    }
    {
        AppState state = on_step(Step::CheckImport);
        state.move.import.preview = preview();
        state.move.import.confirming = true;
        PageHarness h(state);
        h.frames(2);
        h.request({find(h.tree(), Role::push_button, "Not yet")->id, Action::press, {}});
        EXPECT_FALSE(state.move.import.confirming) << "the dialog's button answers it";
    }
}

// A page that appears puts the keyboard, as a screen reader is told, on its title, and the
// first Tab moves from there to its first control, as it does on every page that comes.
TEST(AccessTree, APageThatAppearsIsToldByItsTitleAndTabGoesOnFromIt) {
    AppState state = on_step(Step::Connect);
    state.connect.connection.reset();
    PageHarness h(state);
    const auto focused = [&h]() -> const Node* {
        return h.tree().focus ? &h.tree().nodes[static_cast<std::size_t>(*h.tree().focus)] : nullptr;
    };
    struct Case {
        Step step;
        const char* title;
        const char* first_control;   // nullptr: not looked at here
        const char* second_control;  // nullptr: the page has one, or not looked at
    };
    for (const Case& c : {Case{Step::Connect, "Connect to your ZARVO", "Paste from ZARVO", "ZARVO address"},
                          Case{Step::Lists, "Your TaxDome lists", "Add files\u2026", nullptr},
                          Case{Step::Drive, "TaxDome Drive", nullptr, nullptr},
                          Case{Step::CheckImport, "Check and import", "Work out the import", nullptr}}) {
        SCOPED_TRACE(c.title);
        state.step = c.step;
        h.frames(2);
        ASSERT_TRUE(focused());
        EXPECT_EQ(focused()->role, Role::heading);
        EXPECT_EQ(focused()->name, c.title);
        EXPECT_NE(focused()->states & St::focusable, 0u);
        if (c.first_control == nullptr) continue;
        h.key(ImGuiKey_Tab);
        h.frame();
        ASSERT_TRUE(focused());
        EXPECT_EQ(focused()->name, c.first_control) << "the first Tab moves";
        if (c.second_control == nullptr) continue;
        h.key(ImGuiKey_Tab);
        h.frame();
        ASSERT_TRUE(focused());
        EXPECT_EQ(focused()->name, c.second_control);
    }
}

// The first frame "Import now?" is in, the page was drawn before it opened: its controls read
// as shut out already, so that a client never sees them enabled behind the modal window.
TEST(AccessTree, ThePageIsShutOutInTheFrameAModalWindowAppears) {
    AppState state = on_step(Step::CheckImport);
    state.move.import.preview = preview();
    PageHarness h(state);
    h.frames(2);
    ASSERT_TRUE(find(h.tree(), Role::push_button, "Work out again"));
    state.move.import.confirming = true;  // what the page's "Import" does
    for (int frame = 0; frame < 5 && !find(h.tree(), Role::dialog, "Import now?"); ++frame) h.frame();
    const Tree& t = h.tree();
    ASSERT_TRUE(find(t, Role::dialog, "Import now?"));
    for (const Node& n : t.nodes) {
        if ((n.states & St::focusable) != 0 && !inside(t, n, Role::dialog)) {
            EXPECT_EQ(n.states & St::enabled, 0u) << n.name << " behind the modal window";
        }
    }
}

// With "Import now?" open, a client's press on a control of the page behind it does nothing.
TEST(AccessTree, NothingBehindAModalWindowIsPressed) {
    AppState state = on_step(Step::CheckImport);
    state.move.import.preview = preview();
    state.move.import.confirming = true;
    PageHarness h(state);
    h.frames(2);
    const Node* again = find(h.tree(), Role::push_button, "Work out again");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->states & St::enabled, 0u);
    h.request({again->id, Action::press, {}});
    h.frame();
    EXPECT_FALSE(state.busy) << "the page's button was pressed behind the modal window";
    EXPECT_TRUE(state.move.import.confirming);
    // Once it is closed, the same button works again.
    h.request({find(h.tree(), Role::push_button, "Not yet")->id, Action::press, {}});
    h.frames(2);
    EXPECT_FALSE(state.move.import.confirming);
    again = find(h.tree(), Role::push_button, "Work out again");
    ASSERT_TRUE(again);
    EXPECT_NE(again->states & St::enabled, 0u);
    h.request({again->id, Action::press, {}});
    EXPECT_TRUE(state.busy);
}
