// What changed between two published trees, as every bridge tells it: nodes removed and added
// under their parents, what changed in a node both trees hold, where the keyboard went.
#include <gtest/gtest.h>

// Rows are written with designated initializers, the members left out keeping their defaults;
// this compiler warns about those members all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility_diff.h"

using namespace shiftover::platform::access;

namespace {

using Kind = Change::Kind;

// A node of a tree written as a table row: its parent is an index into the same table, and a
// parent's children are its rows in the order they come.
struct Row {
    // An id is what matches nodes between two trees, so a case that wants the same node before and
    // after repeats its id.
    std::uint64_t id = 0;
    // An index into the same table, not an id; -1, the default, marks a row without a parent, as
    // the window's row is.
    int parent = -1;
    Role role = Role::static_text;
    std::string name;
    std::string value;
    // A row is enabled unless it says otherwise. Writing .states replaces the whole set, so a row
    // that adds a flag must name enabled again.
    std::uint32_t states = State::enabled;
    std::uint32_t actions = 0;
    std::optional<double> current;
};

// The focus is a row index, as the parents are: tree(page, 2) puts the keyboard on the third row,
// the address field with id 11.
Tree tree(const std::vector<Row>& rows, std::optional<int> focus = std::nullopt) {
    Tree t;
    for (const Row& row : rows) {
        Node n;
        n.id = row.id;
        n.parent = row.parent;
        n.role = row.role;
        n.name = row.name;
        n.value = row.value;
        n.states = row.states;
        n.actions = row.actions;
        n.current = row.current;
        t.nodes.push_back(n);
        // The parent's children are filled in as each row is appended, without a bounds check, so
        // a parent's row must stand before its children's. In `page`, row 4 has parent 3, so index
        // 4 goes first into the group's children and index 5 after it.
        if (row.parent >= 0)
            t.nodes[static_cast<std::size_t>(row.parent)].children.push_back(static_cast<int>(t.nodes.size()) - 1);
    }
    t.focus = focus;
    return t;
}

// What a case expects of a change; its places in the two trees are checked apart.
struct Expected {
    // The defaulted comparison takes in all four members, so a case that leaves out `what` or
    // `position` still demands their defaults.
    Kind kind;
    std::uint64_t id;
    // A mask of the *_changed flags, joined with |; it stays 0 for nodes added or removed and for
    // a move of the keyboard.
    std::uint32_t what = 0;
    // The place among the parent's children, counted from 0. It is -1 where there is none to tell:
    // for the window itself, for changed nodes and for the keyboard.
    int position = -1;
    friend bool operator==(const Expected&, const Expected&) = default;
};

std::string kind_text(Kind kind) {
    // Without a default label the compiler can point out a kind added later and not named here;
    // the return after the switch serves values outside the enumeration.
    switch (kind) {
        case Kind::removed: return "removed";
        case Kind::added: return "added";
        case Kind::changed: return "changed";
        case Kind::focus_moved: return "focus_moved";
    }
    return "?";
}

// Used for failure messages only: one line for each change, with `what` as a decimal number of the
// joined flags.
std::string text(const std::vector<Expected>& changes) {
    std::string s;
    for (const Expected& e : changes)
        s += kind_text(e.kind) + " " + std::to_string(e.id) + " what=" + std::to_string(e.what) +
             " position=" + std::to_string(e.position) + "\n";
    return s;
}

// Gives null for an index before the start as well as past the end, so the -1 of a change that has
// no node in a tree can be passed in directly.
const Node* at(const Tree& t, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < t.nodes.size() ? &t.nodes[static_cast<std::size_t>(index)]
                                                                          : nullptr;
}

// The window and the page of a step: a title, a field and two buttons in a group.
const std::vector<Row> page = {
    {.id = 1, .role = Role::window, .name = "Tallowick Shiftover"},
    {.id = 10, .parent = 0, .role = Role::heading, .name = "Connect to ZARVO"},
    {.id = 11, .parent = 0, .role = Role::text_field, .name = "Address", .value = "https://zarvo.example"},
    {.id = 12, .parent = 0, .role = Role::group},
    {.id = 13, .parent = 3, .role = Role::push_button, .name = "Back", .actions = Action::press},
    {.id = 14, .parent = 3, .role = Role::push_button, .name = "Next", .actions = Action::press},
};

// Takes the rows by value, so the shared `page` is left as it is. The index must be that of a row
// already in the table; parent indices of the other rows go on meaning the same places.
std::vector<Row> with(std::vector<Row> rows, std::size_t index, Row row) {
    rows[index] = std::move(row);
    return rows;
}

// Gives a copy of the row with another parent index, for tables where the parent stands elsewhere
// or the node moves to another one.
Row under(Row row, int parent) {
    row.parent = parent;
    return row;
}

}  // namespace

// Each case is two trees and the full list of changes between them. The list is compared in order,
// because bridges act on it from front to back: what was removed comes first, a parent's gained
// children come before its own change, and the keyboard comes last.
TEST(AccessDiff, PairsOfTreesGiveTheChangesBridgesTell) {
    // Both rows keep parent 3, so they can be reused as they are only in a table whose row 3 is
    // the group; elsewhere they go through under().
    const Row back = page[4], next = page[5];
    struct Case {
        const char* what;
        Tree before, after;
        std::vector<Expected> expected;
    };
    // Positions of removed nodes are those in the tree before, not lowered as earlier siblings go:
    // ids 10, 11 and 12 leave from places 0, 1 and 2. Positions of added nodes are those in the
    // tree after. In the replaced page, 30, 31 and 33 are added at 0, 1 and 2, then the window is
    // changed, and only then comes 32, the child of 31.
    const Case cases[] = {
        {"the same tree again changes nothing", tree(page, 2), tree(page, 2), {}},
        {"two empty trees", Tree{}, Tree{}, {}},
        {"a rectangle, a level or a live flag alone is told by no bridge",
         tree(page),
         [] {
             // Starts from the same rows as the tree before, so the three members set below are
             // the only differences and an empty list shows that they are ignored.
             Tree t = tree(page);
             t.nodes[1].rect = {5, 5, 100, 20};
             t.nodes[1].level = 2;
             t.nodes[2].live = true;
             return t;
         }(),
         {}},
        {"the first tree: the window, then each node's children under it, then the keyboard",
         Tree{},
         tree(page, 2),
         {{Kind::added, 1},
          {Kind::added, 10, 0, 0},
          {Kind::added, 11, 0, 1},
          {Kind::added, 12, 0, 2},
          {Kind::added, 13, 0, 0},
          {Kind::added, 14, 0, 1},
          {Kind::focus_moved, 11}}},
        {"an empty tree after one: everything went, the keyboard on nothing",
         tree(page, 2),
         Tree{},
         {{Kind::removed, 1},
          {Kind::removed, 10, 0, 0},
          {Kind::removed, 11, 0, 1},
          {Kind::removed, 12, 0, 2},
          {Kind::removed, 13, 0, 0},
          {Kind::removed, 14, 0, 1},
          {Kind::focus_moved, 0}}},
        {"a name, a value, states and a progress bar's value",
         tree({page[0],
               {.id = 20, .parent = 0, .role = Role::progress_bar, .name = "1 of 4", .current = 25.0},
               page[2],
               under(next, 0)}),
         tree({page[0],
               {.id = 20, .parent = 0, .role = Role::progress_bar, .name = "2 of 4", .current = 50.0},
               {.id = 11, .parent = 0, .role = Role::text_field, .name = "Address", .value = "h"},
               {.id = 14,
                .parent = 0,
                .role = Role::push_button,
                .name = "Next",
                .states = 0,
                .actions = Action::press}}),
         {{Kind::changed, 20, name_changed | current_changed},
          {Kind::changed, 11, value_changed},
          {Kind::changed, 14, states_changed}}},
        {"children in another order: only their parent changed",
         tree(page),
         tree({page[0], page[1], page[2], page[3], next, back}),
         {{Kind::changed, 12, children_changed}}},
        {"a node moved to another parent changes both parents",
         tree(page),
         tree({page[0], page[1], page[2], page[3], back, under(next, 0)}),
         {{Kind::changed, 1, children_changed}, {Kind::changed, 12, children_changed}}},
        {"an id used again by another control: the same node under another role",
         tree(page),
         tree(with(page, 5,
                   {.id = 14,
                    .parent = 3,
                    .role = Role::check_box,
                    .name = "Keep the copies",
                    .states = State::enabled | State::checkable,
                    .actions = Action::toggle})),
         {{Kind::changed, 14, name_changed | states_changed | actions_changed | role_changed}}},
        {"a node gained between two: its place among its parent's children, before the parent's own change",
         tree(page),
         tree({page[0],
               page[1],
               page[2],
               {.id = 12, .parent = 0, .role = Role::group, .name = "Choices"},
               back,
               {.id = 15, .parent = 3, .role = Role::link, .name = "Help", .actions = Action::press},
               next}),
         {{Kind::added, 15, 0, 1}, {Kind::changed, 12, name_changed | children_changed}}},
        {"a group removed with what it held: the group under the window, then its children under it",
         tree(page, 5),
         tree({page[0], page[1], page[2]}, 2),
         {{Kind::removed, 12, 0, 2},
          {Kind::removed, 13, 0, 0},
          {Kind::removed, 14, 0, 1},
          {Kind::changed, 1, children_changed},
          {Kind::focus_moved, 11}}},
        {"a whole page replaced under the same window",
         tree(page, 2),
         tree({page[0],
               {.id = 30, .parent = 0, .role = Role::heading, .name = "Choose the lists"},
               {.id = 31, .parent = 0, .role = Role::table, .name = "Lists"},
               {.id = 32, .parent = 2, .role = Role::row},
               {.id = 33, .parent = 0, .role = Role::push_button, .name = "Add a list", .actions = Action::press}},
              4),
         {{Kind::removed, 10, 0, 0},
          {Kind::removed, 11, 0, 1},
          {Kind::removed, 12, 0, 2},
          {Kind::removed, 13, 0, 0},
          {Kind::removed, 14, 0, 1},
          {Kind::added, 30, 0, 0},
          {Kind::added, 31, 0, 1},
          {Kind::added, 33, 0, 2},
          {Kind::changed, 1, children_changed},
          {Kind::added, 32, 0, 0},
          {Kind::focus_moved, 33}}},
        {"a whole tree replaced, the window's id too: the window is the same node",
         tree(page),
         tree({{.id = 2, .role = Role::window, .name = "Tallowick Shiftover"},
               {.id = 40, .parent = 0, .role = Role::heading, .name = "Finish"}}),
         {{Kind::removed, 10, 0, 0},
          {Kind::removed, 11, 0, 1},
          {Kind::removed, 12, 0, 2},
          {Kind::removed, 13, 0, 0},
          {Kind::removed, 14, 0, 1},
          {Kind::added, 40, 0, 0},
          {Kind::changed, 2, children_changed | id_changed}}},
        {"the keyboard on the same node at another place has not moved",
         tree(page, 5),
         tree({page[0], page[3], under(back, 1), under(next, 1)}, 3),
         {{Kind::removed, 10, 0, 0}, {Kind::removed, 11, 0, 1}, {Kind::changed, 1, children_changed}}},
        {"the keyboard from one button to the other", tree(page, 4), tree(page, 5), {{Kind::focus_moved, 14}}},
        {"the keyboard onto nothing", tree(page, 4), tree(page), {{Kind::focus_moved, 0}}},
    };
    for (const Case& c : cases) {
        // The older tree comes first; swapping the arguments would turn every added node into a
        // removed one.
        const std::vector<Change> changes = tree_changes(c.before, c.after);
        std::vector<Expected> got;
        for (const Change& change : changes) {
            // The indices `before` and `after` are left out of the comparison, since a case does
            // not write them down; the switch below checks them against the trees.
            got.push_back({change.kind, change.id, change.what, change.position});
            // Each change points at its node in the trees that hold it, and nowhere else.
            const Node* was = at(c.before, change.before);
            const Node* now = at(c.after, change.after);
            switch (change.kind) {
                case Kind::removed:
                    // Fatal, because the next line reads through `was`. A removed node must have
                    // no place in the later tree, or a bridge could look up a node that is gone.
                    ASSERT_TRUE(was != nullptr && now == nullptr) << c.what;
                    EXPECT_EQ(was->id, change.id) << c.what;
                    break;
                case Kind::added:
                    ASSERT_TRUE(was == nullptr && now != nullptr) << c.what;
                    EXPECT_EQ(now->id, change.id) << c.what;
                    break;
                case Kind::changed:
                    ASSERT_TRUE(was != nullptr && now != nullptr) << c.what;
                    // The id told is that of the later tree. When the window's id goes from 1 to
                    // 2, the change carries 2 together with id_changed, so comparing with was->id
                    // would fail there.
                    EXPECT_EQ(now->id, change.id) << c.what;
                    // A change with no flag set would make a bridge announce something that did
                    // not happen.
                    EXPECT_NE(change.what, 0u) << c.what;
                    break;
                case Kind::focus_moved:
                    // Here the two indices are those of the focused nodes, with -1 for no focus.
                    // From tree(page, 5) to a tree focused on row 2 they are 5 and 2.
                    EXPECT_EQ(change.before, c.before.focus.value_or(-1)) << c.what;
                    EXPECT_EQ(change.after, c.after.focus.value_or(-1)) << c.what;
                    // An id of 0 says the keyboard is on nothing, which is why no row in these
                    // tables uses 0 as its id.
                    EXPECT_EQ(change.id, now != nullptr ? now->id : 0) << c.what;
                    break;
            }
        }
        EXPECT_EQ(got, c.expected) << c.what << "\ngot:\n" << text(got) << "expected:\n" << text(c.expected);
    }
}

TEST(AccessDiff, TreesMadeWronglyAreComparedWithoutReadingOutsideThem) {
    // A child index past the end, a focus past the end, a node no parent lists, a child listed
    // twice: nothing is read outside the trees, and each node is listed once.
    Tree before = tree(page);
    // Built from the same rows as `before`, so whatever is reported stems from the damage done
    // below.
    Tree after = tree(page);
    // The page has six nodes, at indices 0 to 5, so 99 leads past the end.
    after.nodes[0].children.push_back(99);
    // The window already lists index 1, so its children are now 1, 2, 3, 99 and 1; the heading
    // must not be told twice for it.
    after.nodes[0].children.push_back(1);
    // The earlier tree has no focus, and an index past the end counts as none too, so no
    // focus_moved is expected.
    after.focus = 42;
    Node orphan;
    orphan.id = 50;
    // The node names the window as its parent, but its index, 6, is not put among the window's
    // children: the two sides of the link disagree.
    orphan.parent = 0;
    after.nodes.push_back(orphan);
    const std::vector<Change> changes = tree_changes(before, after);
    std::vector<Expected> got;
    for (const Change& change : changes) got.push_back({change.kind, change.id, change.what, change.position});
    // The unlisted node is still told as added, after the window's change, with position -1
    // because no list of children gives it a place.
    const std::vector<Expected> expected = {{Kind::changed, 1, children_changed}, {Kind::added, 50}};
    EXPECT_EQ(got, expected) << text(got);
}
