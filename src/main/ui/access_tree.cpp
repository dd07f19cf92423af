#include "main/ui/access_tree.h"

// Nodes are written with designated initializers, the members left out keeping their defaults;
// this compiler warns about those members all the same.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

namespace shiftover::ui {
namespace {

using access::Node;
using access::Request;
using access::Role;
using access::Tree;

struct Making {
    Tree* tree = nullptr;
    std::vector<Request> requests;
    TreeOrigin origin;
    std::vector<int> open;  // containers, innermost last
    int held = 0;
    std::string field_label;
    std::string control_context;
    // How often a key occurred under a parent so far: texts of the same words stay apart.
    std::unordered_map<std::uint64_t, int> occurrences;
    std::unordered_map<std::uint64_t, int> index_of;
    bool focus_moved = false;
    bool focus_on_title = false;
};
Making g_making;

std::uint64_t mix(std::uint64_t h, std::string_view bytes) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}
std::uint64_t mix(std::uint64_t h, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((value >> (8 * i)) & 0xFF)) * 1099511628211ull;
    return h;
}

// Ids of controls carry the toolkit's id in their low half and 1 above it; every other id
// has its top bit set, so the two kinds never meet.
constexpr std::uint64_t made_id_bit = 1ull << 63;

access::Rect screen_rect(float x0, float y0, float x1, float y1) {
    const TreeOrigin& o = g_making.origin;
    const auto px = [&](float v, float origin) {
        return static_cast<int>(std::lround(origin + v * o.pixels_per_unit));
    };
    const int left = px(x0, o.x), top = px(y0, o.y);
    return {left, top, std::max(0, px(x1, o.x) - left), std::max(0, px(y1, o.y) - top)};
}

int parent_index() { return g_making.open.empty() ? 0 : g_making.open.back(); }

}  // namespace

void begin_tree(Tree& tree, std::vector<Request> requests, TreeOrigin origin, std::string_view name) {
    g_making = Making{};
    g_making.tree = &tree;
    g_making.requests = std::move(requests);
    g_making.origin = origin;
    tree.nodes.clear();
    tree.focus.reset();
    Node root;
    root.id = made_id_bit | 1;
    root.role = Role::window;
    root.name = std::string(name);
    root.states = access::State::enabled;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    root.rect = screen_rect(0, 0, size.x, size.y);
    tree.nodes.push_back(std::move(root));
    g_making.index_of[tree.nodes[0].id] = 0;
}

// A modal window shuts out every control outside it. In the frame it first appears in, the
// page was drawn before it opened: its controls are told as shut out all the same.
void shut_out_behind_modal(Tree& tree) {
    const auto modal = std::find_if(tree.nodes.begin(), tree.nodes.end(),
                                    [](const Node& n) { return n.role == Role::dialog; });
    if (modal == tree.nodes.end()) return;
    const int dialog = static_cast<int>(modal - tree.nodes.begin());
    for (Node& node : tree.nodes) {
        if ((node.states & access::State::focusable) == 0) continue;
        int at = node.parent;
        while (at >= 0 && at != dialog) at = tree.nodes[static_cast<std::size_t>(at)].parent;
        if (at != dialog) node.states &= ~std::uint32_t(access::State::enabled);
    }
}

void end_tree() {
    Tree* tree = g_making.tree;
    if (tree != nullptr) {
        shut_out_behind_modal(*tree);
        // Where the keyboard is: the control the toolkit navigates on, or the field being typed into.
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImGuiID on = g.ActiveId != 0 && g.ActiveIdIsAlive == g.ActiveId ? g.ActiveId : g.NavId;
        const auto title = std::find_if(tree->nodes.begin(), tree->nodes.end(),
                                        [](const Node& n) { return n.role == Role::heading && n.level == 1; });
        if (g_making.focus_on_title && title != tree->nodes.end()) {
            tree->focus = static_cast<int>(title - tree->nodes.begin());
            title->states |= access::State::focusable | access::State::focused;
        } else if (on != 0) {
            if (const auto it = g_making.index_of.find(control_node_id(on)); it != g_making.index_of.end()) {
                tree->focus = it->second;
                tree->nodes[static_cast<std::size_t>(it->second)].states |= access::State::focused;
            }
        }
    }
    g_making = Making{};
}

bool making_tree() { return g_making.tree != nullptr; }

std::uint64_t control_node_id(std::uint32_t imgui_id) { return (1ull << 32) | imgui_id; }

int add_node_at(NodeDraft draft, float x0, float y0, float x1, float y1) {
    Tree* tree = g_making.tree;
    if (tree == nullptr || g_making.held > 0) return -1;
    const int parent = parent_index();
    Node node;
    node.role = draft.role;
    node.name = std::move(draft.name);
    node.value = std::move(draft.value);
    node.description = std::move(draft.description);
    node.states = draft.states;
    node.actions = draft.actions;
    node.level = draft.level;
    node.live = draft.live;
    node.minimum = draft.minimum;
    node.maximum = draft.maximum;
    node.current = draft.current;
    node.rect = screen_rect(x0, y0, x1, y1);
    node.parent = parent;
    // Ids: a control's from the toolkit's; any other from its parent, its role, its key and
    // how often that key came before under the same parent.
    std::uint64_t id = draft.id;
    if (id == 0 || g_making.index_of.count(id) != 0) {
        std::uint64_t key = mix(1469598103934665603ull, tree->nodes[static_cast<std::size_t>(parent)].id);
        key = mix(key, static_cast<std::uint64_t>(node.role));
        key = mix(key, draft.id_key ? std::string_view(*draft.id_key) : std::string_view(node.name));
        if (draft.id != 0) key = mix(key, draft.id);
        const int occurrence = g_making.occurrences[key]++;
        id = made_id_bit | (mix(key, static_cast<std::uint64_t>(occurrence)) >> 1);
        while (id == made_id_bit || g_making.index_of.count(id) != 0) id = made_id_bit | ((id * 1099511628211ull) >> 1);
    }
    node.id = id;
    const int index = static_cast<int>(tree->nodes.size());
    g_making.index_of[id] = index;
    tree->nodes[static_cast<std::size_t>(parent)].children.push_back(index);
    tree->nodes.push_back(std::move(node));
    return index;
}

int add_node(NodeDraft draft) {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    if (!ImGui::IsRectVisible(a, b)) draft.states |= access::State::offscreen;
    return add_node_at(std::move(draft), a.x, a.y, b.x, b.y);
}

void open_container(int index) {
    if (g_making.tree == nullptr) return;
    // A container held back (or not made) still pairs with its close.
    g_making.open.push_back(index >= 0 ? index : parent_index());
}

void close_container() {
    if (g_making.tree == nullptr || g_making.open.empty()) return;
    g_making.open.pop_back();
}

void set_node_rect_to_last_item(int index) {
    if (g_making.tree == nullptr || index < 0) return;
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    g_making.tree->nodes[static_cast<std::size_t>(index)].rect = screen_rect(a.x, a.y, b.x, b.y);
}

void grow_node_rect(int index, int inner) {
    if (g_making.tree == nullptr || index < 0 || inner < 0) return;
    access::Rect& r = g_making.tree->nodes[static_cast<std::size_t>(index)].rect;
    const access::Rect& in = g_making.tree->nodes[static_cast<std::size_t>(inner)].rect;
    if (r.width == 0 && r.height == 0) {
        r = in;
        return;
    }
    const int right = std::max(r.x + r.width, in.x + in.width), bottom = std::max(r.y + r.height, in.y + in.height);
    r.x = std::min(r.x, in.x);
    r.y = std::min(r.y, in.y);
    r.width = right - r.x;
    r.height = bottom - r.y;
}

void hold_back_nodes() { ++g_making.held; }
void release_nodes() {
    if (g_making.held > 0) --g_making.held;
}

void set_field_label(std::string_view label) {
    if (g_making.tree != nullptr) g_making.field_label = std::string(label);
}

std::string take_field_label() { return std::exchange(g_making.field_label, std::string()); }

void set_control_context(std::string_view words) {
    if (g_making.tree != nullptr) g_making.control_context = std::string(words);
}

std::string take_control_context() { return std::exchange(g_making.control_context, std::string()); }

std::optional<Request> take_request(std::uint64_t id) {
    auto& queue = g_making.requests;
    const auto it = std::find_if(queue.begin(), queue.end(), [id](const Request& r) { return r.id == id; });
    if (it == queue.end()) return std::nullopt;
    Request r = std::move(*it);
    queue.erase(it);
    // Every action but typing puts the keyboard on its control, as a click does.
    if (r.action != access::Action::set_text) g_making.focus_moved = true;
    return r;
}

void mark_busy() {
    if (g_making.tree != nullptr) g_making.tree->nodes[0].states |= access::State::busy;
}

bool focus_moved_by_request() { return g_making.focus_moved; }

void focus_on_page_title() {
    if (g_making.tree != nullptr) g_making.focus_on_title = true;
}

}  // namespace shiftover::ui
