#include "platform/accessibility_diff.h"

#include <cstddef>
#include <unordered_map>

namespace shiftover::platform::access {
namespace {

using Index = std::unordered_map<std::uint64_t, int>;

bool holds(const Tree& tree, int at) { return at >= 0 && static_cast<std::size_t>(at) < tree.nodes.size(); }

const Node& node_at(const Tree& tree, int at) { return tree.nodes[static_cast<std::size_t>(at)]; }

// Nodes other than the window by id; the first of two with the same id is the one found.
Index index_of(const Tree& tree) {
    Index index;
    index.reserve(tree.nodes.size());
    for (std::size_t i = 1; i < tree.nodes.size(); ++i) index.emplace(tree.nodes[i].id, static_cast<int>(i));
    return index;
}

// Where the node at `at` of one tree is in the other, -1 where it is not.
int counterpart(int at, std::uint64_t id, const Tree& other, const Index& other_index) {
    if (at == 0) return other.nodes.empty() ? -1 : 0;
    const auto found = other_index.find(id);
    return found == other_index.end() ? -1 : found->second;
}

// Whether two nodes have children of the same ids in the same order (children a tree does
// not hold left out). Called for every node both trees hold: nothing is allocated.
bool same_children(const Tree& before, const Node& was, const Tree& after, const Node& now) {
    std::size_t i = 0, j = 0;
    for (;;) {
        while (i < was.children.size() && !holds(before, was.children[i])) ++i;
        while (j < now.children.size() && !holds(after, now.children[j])) ++j;
        if (i == was.children.size() || j == now.children.size())
            return i == was.children.size() && j == now.children.size();
        if (node_at(before, was.children[i]).id != node_at(after, now.children[j]).id) return false;
        ++i;
        ++j;
    }
}

std::uint32_t differences(const Tree& before, const Node& was, const Tree& after, const Node& now) {
    std::uint32_t what = 0;
    if (was.name != now.name) what |= name_changed;
    if (was.value != now.value) what |= value_changed;
    if (was.description != now.description) what |= description_changed;
    if (was.states != now.states) what |= states_changed;
    if (was.actions != now.actions) what |= actions_changed;
    if (was.current != now.current) what |= current_changed;
    if (was.role != now.role) what |= role_changed;
    if (!same_children(before, was, after, now)) what |= children_changed;
    if (was.id != now.id) what |= id_changed;
    return what;
}

// Calls `visit(child, position)` for each child of the node at `at` that no node before it listed.
template <class Visit>
void each_child(const Tree& tree, int at, std::vector<bool>& listed, Visit&& visit) {
    const Node& node = node_at(tree, at);
    for (std::size_t position = 0; position < node.children.size(); ++position) {
        const int child = node.children[position];
        if (!holds(tree, child) || listed[static_cast<std::size_t>(child)]) continue;
        listed[static_cast<std::size_t>(child)] = true;
        visit(child, static_cast<int>(position));
    }
}

// Calls `visit(at)` for each node that no parent listed (only in a tree made wrongly).
template <class Visit>
void each_unlisted(const Tree& tree, const std::vector<bool>& listed, Visit&& visit) {
    for (int at = 1; holds(tree, at); ++at)
        if (!listed[static_cast<std::size_t>(at)]) visit(at);
}

int focus_of(const Tree& tree) { return tree.focus && holds(tree, *tree.focus) ? *tree.focus : -1; }

}  // namespace

std::vector<Change> tree_changes(const Tree& before, const Tree& after) {
    std::vector<Change> changes;
    const Index before_index = index_of(before);
    const Index after_index = index_of(after);
    const auto now_at = [&](int at) { return counterpart(at, node_at(before, at).id, after, after_index); };
    const auto was_at = [&](int at) { return counterpart(at, node_at(after, at).id, before, before_index); };
    const auto removed = [&](int at, int position) {
        if (now_at(at) < 0) changes.push_back({Change::Kind::removed, node_at(before, at).id, at, -1, position, 0});
    };
    const auto added = [&](int at, int position) {
        if (was_at(at) < 0) changes.push_back({Change::Kind::added, node_at(after, at).id, -1, at, position, 0});
    };

    // What went, each under the parent that held it.
    std::vector<bool> listed(before.nodes.size(), false);
    if (!before.nodes.empty()) {
        listed[0] = true;
        removed(0, -1);
    }
    for (int at = 0; holds(before, at); ++at) each_child(before, at, listed, removed);
    each_unlisted(before, listed, [&](int at) { removed(at, -1); });

    // What came under each node, then what changed in the node itself.
    listed.assign(after.nodes.size(), false);
    if (!after.nodes.empty()) {
        listed[0] = true;
        added(0, -1);
    }
    for (int at = 0; holds(after, at); ++at) {
        each_child(after, at, listed, added);
        const int was = was_at(at);
        if (was < 0) continue;
        const Node& now = node_at(after, at);
        if (const std::uint32_t what = differences(before, node_at(before, was), after, now))
            changes.push_back({Change::Kind::changed, now.id, was, at, -1, what});
    }
    each_unlisted(after, listed, [&](int at) { added(at, -1); });

    // The keyboard moved unless it is on the same node, or on none in both.
    const int focus_before = focus_of(before);
    const int focus_after = focus_of(after);
    const bool same = focus_after < 0 ? focus_before < 0 : focus_before >= 0 && was_at(focus_after) == focus_before;
    if (!same)
        changes.push_back({Change::Kind::focus_moved, focus_after < 0 ? 0 : node_at(after, focus_after).id,
                           focus_before, focus_after, -1, 0});
    return changes;
}

}  // namespace shiftover::platform::access
