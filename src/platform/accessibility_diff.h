#pragma once
// What changed between the tree a bridge serves and the next one the window publishes, in the
// terms every system's bridge tells its clients: nodes that went, nodes that came, what changed
// in a node both trees hold, and where the keyboard went. Each bridge turns the list into its
// own system's events (AT-SPI signals, UI Automation events); the comparison itself is the same
// on every system, plain code without a display. Pure functions, callable from any thread.
#include <cstdint>
#include <vector>

#include "platform/accessibility.h"

namespace shiftover::platform::access {

// Bits of `Change::what`: what differs in a node both trees hold.
enum Aspect : std::uint32_t {
    name_changed = 1u << 0,
    value_changed = 1u << 1,
    description_changed = 1u << 2,
    states_changed = 1u << 3,
    actions_changed = 1u << 4,
    current_changed = 1u << 5,  // a progress bar's value
    // The same id under another role: a control in the place of another. A bridge whose objects
    // offer what their role does makes the node another object.
    role_changed = 1u << 6,
    // Which nodes are its children, or their order (a node that moved to another parent changes
    // the children of both).
    children_changed = 1u << 7,
    // The window under another id (the windows of two trees are always the same node).
    id_changed = 1u << 8,
};

struct Change {
    enum class Kind : std::uint8_t { removed, added, changed, focus_moved };
    Kind kind = Kind::changed;
    // The node's id in the tree that holds it (the new one for `changed`). For `focus_moved`,
    // the node the keyboard is on now, 0 for none.
    std::uint64_t id = 0;
    // Where the node is in the previous tree and in the new one, -1 where it is not; for
    // `focus_moved`, where the keyboard was and is.
    int before = -1;
    int after = -1;
    // `removed`, `added`: the node's place among its parent's children in its tree (-1: the
    // window, or a node no parent lists).
    int position = -1;
    std::uint32_t what = 0;  // `changed`: bits of `Aspect`, never 0
    friend bool operator==(const Change&, const Change&) = default;
};

// The changes from `before` to `after`. Nodes are the same node when they have the same id,
// and the windows (nodes[0]) of two trees always are. A node whose rectangle, level, live
// flag or range bounds alone differ is not listed: no bridge tells those.
//
// The order is the one events are told in:
//   1. `removed`: walking `before` in order, the window when `after` has none, then each node's
//      children that `after` does not hold, in reading order;
//   2. walking `after` in order: the window when `before` had none (`added`), then for each
//      node first its children that `before` did not hold (`added`, in reading order) and then
//      the node itself when it changed (`changed`);
//   3. `focus_moved` last, when the keyboard is on another node (or on none, or on one again).
// A removed or added node that no parent lists comes at the end of its part, with no position.
std::vector<Change> tree_changes(const Tree& before, const Tree& after);

}  // namespace shiftover::platform::access
