// The window's tree told over AT-SPI 2, the accessibility bus of Linux desktops, through ATK
// and its bridge (atk-bridge). The bridge speaks the whole protocol for us (registering with
// the registry, the Accessible, Component, Action, Text, EditableText and Value interfaces,
// the cache clients read at once, and events), which screen readers such as Orca are built
// and tested against; speaking it ourselves over D-Bus would mean writing and keeping all of
// that. ATK objects here are views of the last published tree: each holds only its node's id,
// and every answer is read from the tree at the moment it is asked for.
//
// Threads: ATK and the bridge run on a thread of their own, which runs GLib's main loop; they
// are called only there. The window's thread hands over trees, announcements and wakes the
// loop; requests go the other way. GLib's default main context belongs to whichever thread
// runs it first: the file chooser's thread, started later, hands its work to that context
// too, so both run on this one thread.
#include "platform/accessibility.h"

#include <atk-bridge.h>
#include <atk/atk.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/accessibility_diff.h"
#include "platform/posix/gio_library.h"

namespace shiftover::platform::access {
namespace {

// How long the session bus may take to say where the accessibility bus is.
constexpr int bus_lookup_ms = 1500;

// --- what the two threads share -------------------------------------------------------

// NB: written by the window's thread (tree, announcements) and the ATK thread (requests,
// listening), each under `lock`; `listening` is an atomic read by the window's thread.
struct Shared {
    std::mutex lock;
    std::optional<Tree> tree;  // published, not yet taken by the ATK thread
    // In the order they were made. A newer tree replaces one not yet taken, but announcements pile
    // up, so none is lost when several come before the ATK thread looks.
    std::vector<std::string> announcements;
    // True from the moment take_published is queued until it has emptied this struct, so a burst
    // of changes costs one idle call and not one each.
    bool update_scheduled = false;
    std::vector<Request> requests;
    // Set by the first question of a client and not set back: from then on the window goes on
    // making trees.
    std::atomic<bool> listening{false};
    // Set before the ATK thread starts and only read after that, so it is called without `lock`.
    // It runs on the ATK thread and must bear being called from there.
    std::function<void()> wake;
};

// --- the ATK side: only on the ATK thread ---------------------------------------------

struct AccessNode {
    // Must stay the first member: GObject lays types out by prefix, and the casts between
    // AtkObject* and AccessNode* rest on both having the same address.
    AtkObject parent;
    std::uint64_t id;  // 0: the application
    // Set once by apply() and never cleared. If the same id turns up again in a later tree, a
    // client still holding this object goes on seeing it as gone, and the id gets a new object.
    gboolean gone;
};
struct AccessNodeClass {
    AtkObjectClass parent;
};

struct AtkSide {
    std::shared_ptr<Shared> shared;
    Tree tree;
    std::unordered_map<std::uint64_t, int> index;           // node id -> index in `tree`
    std::unordered_map<std::uint64_t, AtkObject*> objects;  // made for clients; we hold a ref
    AtkObject* application = nullptr;
    AtkObject* announcer = nullptr;  // a polite live region holding the last announcement
    std::string announcement;
    bool told_listening = false;
    bool window_told = false;  // "window:create" and "window:activate" went out
    // Windows of a toolkit in the program (GTK's file chooser) while they are shown: children
    // of the application after ours, in the order they came. We hold a ref.
    std::vector<AtkObject*> toolkit_windows;
};
AtkSide* g_side = nullptr;  // set before the bridge starts, never freed

constexpr std::uint64_t announcer_id = ~0ull;

// The node an object stands for in the current tree, or null for the application, the announcer
// and whatever has gone. The pointer leads into the tree's vector, so it holds only until apply()
// puts the next tree in place: look it up afresh in each callback and do not keep it.
const Node* node_of(AtkObject* object) {
    const auto* self = reinterpret_cast<AccessNode*>(object);
    if (self->gone || self->id == 0 || self->id == announcer_id) return nullptr;
    const auto it = g_side->index.find(self->id);
    return it == g_side->index.end() ? nullptr : &g_side->tree.nodes[static_cast<std::size_t>(it->second)];
}

// A client asked something: from now on the window makes its tree every frame.
void tell_window();

// Called by the questions a client starts with (name, children) and by each request. Only the
// first call does anything: `listening` is set before the wake, so that the window, once awake,
// already sees it.
void client_asked() {
    if (g_side->told_listening) return;
    g_side->told_listening = true;
    g_side->shared->listening = true;
    if (g_side->shared->wake) g_side->shared->wake();
    // Not from inside the client's question: once it is answered.
    g_idle_add(
        [](gpointer) -> gboolean {
            tell_window();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// Queues what a client wants done. Nothing in the tree changes here: the window's thread takes the
// request with take_requests(), and the result comes back, if at all, as a later tree.
void ask(std::uint64_t id, Action action, std::string text = {}) {
    {
        // The inner block ends the lock before the wake, so the window's thread can take the
        // request at once and `wake` never runs with the lock held.
        std::lock_guard held(g_side->shared->lock);
        g_side->shared->requests.push_back({id, action, std::move(text)});
    }
    client_asked();
    if (g_side->shared->wake) g_side->shared->wake();
}

// Which interfaces a role's objects have, beyond Component.
enum Interfaces : unsigned { with_action = 1, with_text = 2, with_editable = 4, with_value = 8 };

unsigned interfaces_of(Role role) {
    switch (role) {
        case Role::push_button:
        case Role::link:
        case Role::check_box:
        case Role::radio_button: return with_action;
        case Role::text_field:
        case Role::password_field: return with_text | with_editable;
        case Role::static_text:
        case Role::heading: return with_text;
        case Role::progress_bar: return with_value;
        default: return 0;
    }
}

AtkRole atk_role(Role role) {
    switch (role) {
        case Role::window: return ATK_ROLE_FRAME;
        case Role::dialog: return ATK_ROLE_DIALOG;
        case Role::group: return ATK_ROLE_PANEL;
        case Role::heading: return ATK_ROLE_HEADING;
        case Role::static_text: return ATK_ROLE_LABEL;
        case Role::push_button: return ATK_ROLE_PUSH_BUTTON;
        case Role::link: return ATK_ROLE_LINK;
        case Role::text_field: return ATK_ROLE_ENTRY;
        case Role::password_field: return ATK_ROLE_PASSWORD_TEXT;
        case Role::check_box: return ATK_ROLE_CHECK_BOX;
        case Role::radio_button: return ATK_ROLE_RADIO_BUTTON;
        case Role::progress_bar: return ATK_ROLE_PROGRESS_BAR;
        case Role::list: return ATK_ROLE_LIST;
        case Role::table: return ATK_ROLE_TABLE;
        case Role::row: return ATK_ROLE_TABLE_ROW;
        case Role::cell: return ATK_ROLE_TABLE_CELL;
    }
    // Reached only by a value without a case above, so a role newly added to Role reads as unknown
    // until it is given one.
    return ATK_ROLE_UNKNOWN;
}

// The text a node's Text interface reads: a field's value (masked where it must be), or what
// a label or heading says.
std::string text_of(AtkObject* object) {
    // The announcer is not in the tree, so its text must be picked out before node_of(), which
    // would give null for it.
    const auto* self = reinterpret_cast<AccessNode*>(object);
    if (self->id == announcer_id) return g_side->announcement;
    const Node* node = node_of(object);
    if (node == nullptr) return {};
    return node->role == Role::text_field || node->role == Role::password_field ? node->value : node->name;
}

AtkObject* object_for(std::uint64_t id, unsigned interfaces);

// The object of the node at an index in the current tree, made if need be. The index must be
// valid, and the caller gets a borrowed pointer: `objects` owns the reference.
AtkObject* object_at(int index) {
    const Node& node = g_side->tree.nodes[static_cast<std::size_t>(index)];
    return object_for(node.id, interfaces_of(node.role));
}

// --- AtkObject ------------------------------------------------------------------------

const gchar* node_name(AtkObject* object) {
    // Clients read names early on, so this is one of the places where a first question is noticed.
    client_asked();
    const auto* self = reinterpret_cast<AccessNode*>(object);
    if (self->id == 0) return "Tallowick Shiftover";
    // The pointer handed out here and below belongs to the string it came from, and holds only
    // until the announcement or the tree is replaced.
    if (self->id == announcer_id) return g_side->announcement.c_str();
    const Node* node = node_of(object);
    return node != nullptr ? node->name.c_str() : "";
}

const gchar* node_description(AtkObject* object) {
    const Node* node = node_of(object);
    return node != nullptr ? node->description.c_str() : "";
}

AtkObject* node_parent(AtkObject* object) {
    const auto* self = reinterpret_cast<AccessNode*>(object);
    if (self->id == 0) return nullptr;
    // The tree knows nothing of the application: its first node, the window, has no parent there
    // and would fall through to null below. This joins the window and the announcer to the root.
    if (self->id == announcer_id || (!g_side->tree.nodes.empty() && self->id == g_side->tree.nodes[0].id))
        return g_side->application;
    const Node* node = node_of(object);
    if (node == nullptr || node->parent < 0) return nullptr;
    return object_at(node->parent);
}

gint node_n_children(AtkObject* object) {
    client_asked();
    const auto* self = reinterpret_cast<AccessNode*>(object);
    if (self->id == 0) return (g_side->tree.nodes.empty() ? 1 : 2) + static_cast<gint>(g_side->toolkit_windows.size());
    const Node* node = node_of(object);
    return node != nullptr ? static_cast<gint>(node->children.size()) : 0;
}

AtkObject* node_ref_child(AtkObject* object, gint i) {
    client_asked();
    const auto* self = reinterpret_cast<AccessNode*>(object);
    AtkObject* child = nullptr;
    if (self->id == 0) {
        // The window, then the announcements.
        const gint ours = g_side->tree.nodes.empty() ? 1 : 2;
        if (!g_side->tree.nodes.empty() && i == 0)
            child = object_at(0);
        else if (i == ours - 1)
            child = g_side->announcer;
        else if (i >= ours && i - ours < static_cast<gint>(g_side->toolkit_windows.size()))
            child = g_side->toolkit_windows[static_cast<std::size_t>(i - ours)];
    } else if (const Node* node = node_of(object);
               node != nullptr && i >= 0 && i < static_cast<gint>(node->children.size())) {
        child = object_at(node->children[static_cast<std::size_t>(i)]);
    }
    return child != nullptr ? static_cast<AtkObject*>(g_object_ref(child)) : nullptr;
}

gint node_index_in_parent(AtkObject* object) {
    const auto* self = reinterpret_cast<AccessNode*>(object);
    if (self->id == 0) return -1;
    if (self->id == announcer_id) return g_side->tree.nodes.empty() ? 0 : 1;
    const Node* node = node_of(object);
    if (node == nullptr) return -1;
    // Only the window has no parent in the tree, and it is the application's first child.
    if (node->parent < 0) return 0;
    const auto& siblings = g_side->tree.nodes[static_cast<std::size_t>(node->parent)].children;
    // Children are kept as indices into `nodes`, so the node's own index is worked out from its
    // place in the vector: the 5th node is 4, and that 4 is looked for among the parent's
    // children.
    const int me = static_cast<int>(node - g_side->tree.nodes.data());
    const auto at = std::find(siblings.begin(), siblings.end(), me);
    return at == siblings.end() ? -1 : static_cast<gint>(at - siblings.begin());
}

AtkRole node_role(AtkObject* object) {
    const auto* self = reinterpret_cast<AccessNode*>(object);
    if (self->id == 0) return ATK_ROLE_APPLICATION;
    if (self->id == announcer_id) return ATK_ROLE_NOTIFICATION;
    const Node* node = node_of(object);
    // Gone objects answer with the invalid role; node_state_set gives them the defunct state to
    // match.
    return node != nullptr ? atk_role(node->role) : ATK_ROLE_INVALID;
}

AtkStateSet* node_state_set(AtkObject* object) {
    AtkStateSet* set = atk_state_set_new();
    const auto* self = reinterpret_cast<AccessNode*>(object);
    if (self->id == 0) return set;
    if (self->id == announcer_id) {
        // Screen readers drop events of an object with no states, and speak a notification
        // when it comes to be shown: it is shown while it holds an announcement.
        atk_state_set_add_state(set, ATK_STATE_ENABLED);
        atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
        if (!g_side->announcement.empty()) {
            atk_state_set_add_state(set, ATK_STATE_VISIBLE);
            atk_state_set_add_state(set, ATK_STATE_SHOWING);
        }
        return set;
    }
    const Node* node = node_of(object);
    if (node == nullptr) {
        // A control that went away (a page changed): the object answers as gone.
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    const auto has = [node](std::uint32_t bit) { return (node->states & bit) != 0; };
    if (!has(State::offscreen)) {
        atk_state_set_add_state(set, ATK_STATE_VISIBLE);
        atk_state_set_add_state(set, ATK_STATE_SHOWING);
    }
    if (has(State::enabled)) {
        atk_state_set_add_state(set, ATK_STATE_ENABLED);
        atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    }
    if (has(State::focusable)) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    if (has(State::focused)) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    if (has(State::checkable)) atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
    if (has(State::checked)) atk_state_set_add_state(set, ATK_STATE_CHECKED);
    if (has(State::selectable)) atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
    if (has(State::selected)) atk_state_set_add_state(set, ATK_STATE_SELECTED);
    if (has(State::busy)) atk_state_set_add_state(set, ATK_STATE_BUSY);
    if (has(State::expandable)) atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
    if (has(State::expanded)) atk_state_set_add_state(set, ATK_STATE_EXPANDED);
    if (node->role == Role::text_field || node->role == Role::password_field) {
        atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
        if (!has(State::read_only)) atk_state_set_add_state(set, ATK_STATE_EDITABLE);
    }
    if (has(State::read_only)) atk_state_set_add_state(set, ATK_STATE_READ_ONLY);
    if (node->role == Role::window || node->role == Role::dialog) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
    if (node->role == Role::dialog) atk_state_set_add_state(set, ATK_STATE_MODAL);
    return set;
}

// Gives back the list's head, which is new when `set` was null, so callers must keep the result.
// All parts come from GLib's allocator, since whoever asked frees the set with GLib's functions.
AtkAttributeSet* add_attribute(AtkAttributeSet* set, const char* name, const std::string& value) {
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup(name);
    attribute->value = g_strdup(value.c_str());
    return g_slist_append(set, attribute);
}

AtkAttributeSet* node_attributes(AtkObject* object) {
    AtkAttributeSet* set = nullptr;
    const auto* self = reinterpret_cast<AccessNode*>(object);
    if (self->id == 0) return add_attribute(set, "toolkit", "Tallowick Shiftover");
    if (self->id == announcer_id) {
        set = add_attribute(set, "live", "polite");
        return add_attribute(set, "container-live", "polite");
    }
    const Node* node = node_of(object);
    if (node == nullptr) return set;
    if (node->level > 0) set = add_attribute(set, "level", std::to_string(node->level));
    // A selected text outside any list is the current one of its kind (the sidebar's step).
    if (node->role == Role::static_text && (node->states & State::selected) != 0)
        set = add_attribute(set, "current", "step");
    if (node->live) {
        set = add_attribute(set, "live", "polite");
        set = add_attribute(set, "container-live", "polite");
    }
    return set;
}

// --- Component ------------------------------------------------------------------------

Rect rect_of(AtkObject* object) {
    const Node* node = node_of(object);
    return node != nullptr ? node->rect : Rect{};
}

// Gives a node's rectangle relative to what the client asked for. With the node at 120,80 and its
// parent at 100,50, ATK_XY_PARENT gives 20,30; other coordinate types leave `base` at 0,0 and give
// the rectangle as it stands in the tree. Width and height are the same in each case.
void component_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType type) {
    const Rect r = rect_of(ATK_OBJECT(component));
    Rect base{};
    if (type == ATK_XY_WINDOW && !g_side->tree.nodes.empty()) base = g_side->tree.nodes[0].rect;
    if (type == ATK_XY_PARENT) {
        // The window has no parent node, so `base` stays at 0,0 for it.
        if (const Node* node = node_of(ATK_OBJECT(component)); node != nullptr && node->parent >= 0)
            base = g_side->tree.nodes[static_cast<std::size_t>(node->parent)].rect;
    }
    // A caller may pass null for the numbers it does not want.
    if (x != nullptr) *x = r.x - base.x;
    if (y != nullptr) *y = r.y - base.y;
    if (width != nullptr) *width = r.width;
    if (height != nullptr) *height = r.height;
}

// TRUE says that the request was queued, not that the focus has moved; that shows later, when
// apply() finds another focus in the tree.
gboolean component_grab_focus(AtkComponent* component) {
    const Node* node = node_of(ATK_OBJECT(component));
    if (node == nullptr || (node->actions & Action::focus) == 0) return FALSE;
    ask(node->id, Action::focus);
    return TRUE;
}

AtkLayer component_layer(AtkComponent* component) {
    const Node* node = node_of(ATK_OBJECT(component));
    return node != nullptr && (node->role == Role::window || node->role == Role::dialog) ? ATK_LAYER_WINDOW
                                                                                         : ATK_LAYER_WIDGET;
}

void component_init(gpointer iface, gpointer) {
    auto* c = static_cast<AtkComponentIface*>(iface);
    c->get_extents = component_extents;
    c->grab_focus = component_grab_focus;
    c->get_layer = component_layer;
}

// --- Action ---------------------------------------------------------------------------

Action action_of(const Node& node) {
    if (node.role == Role::check_box) return Action::toggle;
    if (node.role == Role::radio_button) return Action::select;
    return Action::press;
}

gboolean action_do(AtkAction* action, gint i) {
    const Node* node = node_of(ATK_OBJECT(action));
    // Each control has a single action, numbered 0, as action_count says; another number is
    // refused.
    if (node == nullptr || i != 0) return FALSE;
    ask(node->id, action_of(*node));
    return TRUE;
}

gint action_count(AtkAction* action) { return node_of(ATK_OBJECT(action)) != nullptr ? 1 : 0; }

const gchar* action_name(AtkAction* action, gint i) {
    const Node* node = node_of(ATK_OBJECT(action));
    if (node == nullptr || i != 0) return nullptr;
    // Selecting a radio button and pressing a button or link are both called "click"; only a check
    // box toggles.
    return action_of(*node) == Action::toggle ? "toggle" : "click";
}

const gchar* action_description(AtkAction*, gint) { return ""; }

void action_init(gpointer iface, gpointer) {
    auto* a = static_cast<AtkActionIface*>(iface);
    a->do_action = action_do;
    a->get_n_actions = action_count;
    a->get_name = action_name;
    a->get_localized_name = action_name;
    a->get_description = action_description;
}

// --- Text and EditableText (offsets count characters) ---------------------------------

gchar* text_slice(AtkText* text, gint start, gint end) {
    const std::string s = text_of(ATK_OBJECT(text));
    const glong length = g_utf8_strlen(s.c_str(), -1);
    if (end < 0 || end > length) end = static_cast<gint>(length);
    // Clamped after `end`, and against it, so that a start beyond the end gives an empty string
    // and never a backward range.
    start = std::clamp<gint>(start, 0, end);
    return g_utf8_substring(s.c_str(), start, end);
}

gint text_count(AtkText* text) { return static_cast<gint>(g_utf8_strlen(text_of(ATK_OBJECT(text)).c_str(), -1)); }

gint text_caret(AtkText* text) {
    const Node* node = node_of(ATK_OBJECT(text));
    // A field's caret stands after its text; labels have none.
    return node != nullptr && (node->role == Role::text_field || node->role == Role::password_field) ? text_count(text)
                                                                                                     : -1;
}

// Gives 0 for an offset outside the text. The check comes first because g_utf8_offset_to_pointer
// does not look where the string ends.
gunichar text_character(AtkText* text, gint offset) {
    const std::string s = text_of(ATK_OBJECT(text));
    if (offset < 0 || offset >= static_cast<gint>(g_utf8_strlen(s.c_str(), -1))) return 0;
    return g_utf8_get_char(g_utf8_offset_to_pointer(s.c_str(), offset));
}

// The piece of text around an offset, with its bounds written to `start` and `end` if they are
// wanted. Anything but a character or a word, such as a line or sentence, gives the whole text.
gchar* text_string_at(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
    const std::string s = text_of(ATK_OBJECT(text));
    const gint length = static_cast<gint>(g_utf8_strlen(s.c_str(), -1));
    gint from = 0, to = length;
    if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
        // An offset at the very end gives an empty piece: with length 4 and offset 4, both bounds
        // are 4.
        from = std::clamp<gint>(offset, 0, length);
        to = std::min(length, from + 1);
    } else if (granularity == ATK_TEXT_GRANULARITY_WORD) {
        // Words are parted by spaces.
        from = to = std::clamp<gint>(offset, 0, length);
        const auto at = [&](gint i) { return g_utf8_get_char(g_utf8_offset_to_pointer(s.c_str(), i)); };
        while (from > 0 && !g_unichar_isspace(at(from - 1))) --from;
        while (to < length && !g_unichar_isspace(at(to))) ++to;
        while (to < length && g_unichar_isspace(at(to))) ++to;
    }
    if (start != nullptr) *start = from;
    if (end != nullptr) *end = to;
    return g_utf8_substring(s.c_str(), from, to);
}

gchar* text_at_offset(AtkText* text, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
    const AtkTextGranularity granularity = boundary == ATK_TEXT_BOUNDARY_CHAR ? ATK_TEXT_GRANULARITY_CHAR
                                           : boundary == ATK_TEXT_BOUNDARY_WORD_START ||
                                                   boundary == ATK_TEXT_BOUNDARY_WORD_END
                                               ? ATK_TEXT_GRANULARITY_WORD
                                               : ATK_TEXT_GRANULARITY_LINE;
    return text_string_at(text, offset, granularity, start, end);
}

// Where single characters stand is not in the tree, so the whole control's rectangle answers for
// each offset.
void text_character_extents(AtkText* text, gint, gint* x, gint* y, gint* width, gint* height, AtkCoordType type) {
    component_extents(ATK_COMPONENT(text), x, y, width, height, type);
}

gint text_selections(AtkText*) { return 0; }

void text_init(gpointer iface, gpointer) {
    auto* t = static_cast<AtkTextIface*>(iface);
    t->get_text = text_slice;
    t->get_character_count = text_count;
    t->get_caret_offset = text_caret;
    t->get_character_at_offset = text_character;
    t->get_string_at_offset = text_string_at;
    t->get_text_at_offset = text_at_offset;
    t->get_character_extents = text_character_extents;
    t->get_n_selections = text_selections;
}

// Takes null, so callers can pass node_of()'s answer straight in. Both are needed: the node must
// offer set_text and must not be marked read_only.
bool editable(const Node* node) {
    return node != nullptr && (node->actions & Action::set_text) != 0 && (node->states & State::read_only) == 0;
}

void editable_set(AtkEditableText* text, const gchar* contents) {
    const Node* node = node_of(ATK_OBJECT(text));
    if (!editable(node)) return;
    // A null from the client is sent on as empty text, which clears the field; building a
    // std::string from null would be undefined.
    ask(node->id, Action::set_text, contents != nullptr ? contents : "");
}

// Inserting and deleting work on the text as shown; a password field's text is never known
// here, so only setting its whole text is possible.
void editable_insert(AtkEditableText* text, const gchar* piece, gint length, gint* position) {
    const Node* node = node_of(ATK_OBJECT(text));
    if (!editable(node) || node->role == Role::password_field || piece == nullptr || position == nullptr) return;
    const std::string s = node->value;
    const gint count = static_cast<gint>(g_utf8_strlen(s.c_str(), -1));
    const gint at = std::clamp<gint>(*position, 0, count);
    // The client counts characters but std::string counts bytes. In "café", position 4 is byte 5,
    // as the é takes two; cutting at 4 would split it and leave broken UTF-8.
    const std::size_t byte = static_cast<std::size_t>(g_utf8_offset_to_pointer(s.c_str(), at) - s.c_str());
    // `length` is counted in bytes, and a negative one means that `piece` runs to its terminating
    // zero.
    const std::string added = length < 0 ? std::string(piece) : std::string(piece, static_cast<std::size_t>(length));
    ask(node->id, Action::set_text, s.substr(0, byte) + added + s.substr(byte));
    *position = at + static_cast<gint>(g_utf8_strlen(added.c_str(), -1));
}

void editable_delete(AtkEditableText* text, gint start, gint end) {
    const Node* node = node_of(ATK_OBJECT(text));
    if (!editable(node) || node->role == Role::password_field) return;
    const std::string s = node->value;
    const gint count = static_cast<gint>(g_utf8_strlen(s.c_str(), -1));
    if (end < 0 || end > count) end = count;
    start = std::clamp<gint>(start, 0, end);
    const auto byte = [&](gint i) {
        return static_cast<std::size_t>(g_utf8_offset_to_pointer(s.c_str(), i) - s.c_str());
    };
    ask(node->id, Action::set_text, s.substr(0, byte(start)) + s.substr(byte(end)));
}

void editable_init(gpointer iface, gpointer) {
    auto* e = static_cast<AtkEditableTextIface*>(iface);
    e->set_text_contents = editable_set;
    e->insert_text = editable_insert;
    e->delete_text = editable_delete;
}

// --- Value ----------------------------------------------------------------------------

void value_and_text(AtkValue* value, gdouble* current, gchar** text) {
    const Node* node = node_of(ATK_OBJECT(value));
    if (current != nullptr) *current = node != nullptr ? node->current.value_or(0.0) : 0.0;
    // The caller frees the text, so it gets a copy of its own, and an empty string rather than
    // null for a gone node.
    if (text != nullptr) *text = g_strdup(node != nullptr ? node->value.c_str() : "");
}

// A node that gives no bounds is read as 0 to 100; value_minimum and value_maximum fall back to
// the same numbers.
AtkRange* value_range(AtkValue* value) {
    const Node* node = node_of(ATK_OBJECT(value));
    if (node == nullptr) return nullptr;
    return atk_range_new(node->minimum.value_or(0.0), node->maximum.value_or(100.0), nullptr);
}

// g_value_init needs a GValue that holds nothing yet, so `out` must come in cleared.
void value_as_gvalue(GValue* out, double v) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, v);
}
void value_current(AtkValue* value, GValue* out) {
    const Node* node = node_of(ATK_OBJECT(value));
    value_as_gvalue(out, node != nullptr ? node->current.value_or(0.0) : 0.0);
}
void value_minimum(AtkValue* value, GValue* out) {
    const Node* node = node_of(ATK_OBJECT(value));
    value_as_gvalue(out, node != nullptr ? node->minimum.value_or(0.0) : 0.0);
}
void value_maximum(AtkValue* value, GValue* out) {
    const Node* node = node_of(ATK_OBJECT(value));
    value_as_gvalue(out, node != nullptr ? node->maximum.value_or(100.0) : 100.0);
}

void value_init(gpointer iface, gpointer) {
    auto* v = static_cast<AtkValueIface*>(iface);
    v->get_value_and_text = value_and_text;
    v->get_range = value_range;
    v->get_current_value = value_current;
    v->get_minimum_value = value_minimum;
    v->get_maximum_value = value_maximum;
}

// --- the object types: one per set of interfaces --------------------------------------

void node_class_init(gpointer klass, gpointer) {
    auto* c = ATK_OBJECT_CLASS(klass);
    c->get_name = node_name;
    c->get_description = node_description;
    c->get_parent = node_parent;
    c->get_n_children = node_n_children;
    c->ref_child = node_ref_child;
    c->get_index_in_parent = node_index_in_parent;
    c->get_role = node_role;
    c->ref_state_set = node_state_set;
    c->get_attributes = node_attributes;
}

// The window's own events ("window:activate" and its like) have no signal in ATK: the type all
// our objects derive from gives them theirs.
constexpr const char* window_events[] = {"create", "destroy", "activate", "deactivate"};

// The signals are made on the shared base and not in node_class_init: this way there is one
// "activate" for all node types, and a single hook placed on it hears the window whatever type its
// object has.
void base_class_init(gpointer klass, gpointer) {
    for (const char* event : window_events)
        g_signal_new(event, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

GType base_type() {
    static const GType type = [] {
        const GTypeInfo info{sizeof(AccessNodeClass), nullptr, nullptr, base_class_init, nullptr, nullptr,
                             sizeof(AccessNode),      0,       nullptr, nullptr};
        return g_type_register_static(ATK_TYPE_OBJECT, "ShiftoverAccessBase", &info, G_TYPE_FLAG_ABSTRACT);
    }();
    return type;
}

GType node_type(unsigned interfaces) {
    static std::unordered_map<unsigned, GType> types;
    if (const auto it = types.find(interfaces); it != types.end()) return it->second;
    const GTypeInfo info{sizeof(AccessNodeClass), nullptr, nullptr, node_class_init, nullptr, nullptr,
                         sizeof(AccessNode),      0,       nullptr, nullptr};
    const std::string name = "ShiftoverAccessNode" + std::to_string(interfaces);
    const GType type = g_type_register_static(base_type(), name.c_str(), &info, GTypeFlags(0));
    const GInterfaceInfo component{component_init, nullptr, nullptr};
    g_type_add_interface_static(type, ATK_TYPE_COMPONENT, &component);
    const struct {
        unsigned flag;
        GType interface;
        GInterfaceInitFunc init;
    } optional[] = {
        {with_action, ATK_TYPE_ACTION, action_init},
        {with_text, ATK_TYPE_TEXT, text_init},
        {with_editable, ATK_TYPE_EDITABLE_TEXT, editable_init},
        {with_value, ATK_TYPE_VALUE, value_init},
    };
    for (const auto& added : optional) {
        if ((interfaces & added.flag) == 0) continue;
        const GInterfaceInfo interface_info{added.init, nullptr, nullptr};
        g_type_add_interface_static(type, added.interface, &interface_info);
    }
    types.emplace(interfaces, type);
    return type;
}

// Makes an object whose one reference belongs to the caller: object_for puts it in `objects`, and
// serve() keeps those of the application and the announcer for good.
AtkObject* new_object(std::uint64_t id, unsigned interfaces) {
    auto* object = static_cast<AtkObject*>(g_object_new(node_type(interfaces), nullptr));
    auto* self = reinterpret_cast<AccessNode*>(object);
    self->id = id;
    self->gone = FALSE;
    atk_object_initialize(object, nullptr);
    return object;
}

// The object of a node, made the first time a client reaches it. Its interfaces follow its
// role when made; a node whose role changed under the same id is another object.
AtkObject* object_for(std::uint64_t id, unsigned interfaces) {
    // An object already made is given back as it is, without a look at `interfaces`. That is right
    // because apply() has by then thrown out the objects whose type no longer fits their role.
    if (const auto it = g_side->objects.find(id); it != g_side->objects.end()) return it->second;
    AtkObject* object = new_object(id, interfaces);
    g_side->objects.emplace(id, object);
    return object;
}

// --- a new tree: the objects follow it, and events tell clients what changed -----------

// Once a client listens: the window is there, and in front (the program opens it so).
void tell_window() {
    if (g_side->window_told || !g_side->told_listening || g_side->tree.nodes.empty()) return;
    g_side->window_told = true;
    AtkObject* window = object_at(0);
    g_signal_emit_by_name(window, "create");
    g_signal_emit_by_name(window, "activate");
    // Where the keyboard already was, told after its window: clients follow it from there.
    if (g_side->tree.focus) atk_object_notify_state_change(object_at(*g_side->tree.focus), ATK_STATE_FOCUSED, TRUE);
}

void notify_state(AtkObject* object, AtkStateType type, std::uint32_t before, std::uint32_t after, std::uint32_t bit) {
    // XOR leaves the bits that differ, so nothing is sent unless `bit` itself changed; the value
    // told is the one in `after`.
    if (((before ^ after) & bit) != 0) atk_object_notify_state_change(object, type, (after & bit) != 0);
}

void emit_text_change(AtkObject* object, const std::string& before, const std::string& after) {
    // Text events may be sent only by objects with the Text interface; a button whose name changed
    // stops here.
    if (!ATK_IS_TEXT(object) || before == after) return;
    // A change is told as the whole old text taken out at 0, then the whole new one put in, with
    // lengths in characters: "Yes" to "No" removes 3 and inserts 2. An empty side has no event.
    if (!before.empty())
        g_signal_emit_by_name(object, "text-remove::system", 0, static_cast<gint>(g_utf8_strlen(before.c_str(), -1)),
                              before.c_str());
    if (!after.empty())
        g_signal_emit_by_name(object, "text-insert::system", 0, static_cast<gint>(g_utf8_strlen(after.c_str(), -1)),
                              after.c_str());
}

// A node's place among its parent's children, 0 where its parent does not list it.
gint place_in_parent(const Tree& tree, int at) {
    const Node& node = tree.nodes[static_cast<std::size_t>(at)];
    if (node.parent < 0) return 0;
    const auto& siblings = tree.nodes[static_cast<std::size_t>(node.parent)].children;
    const auto found = std::find(siblings.begin(), siblings.end(), at);
    return found == siblings.end() ? 0 : static_cast<gint>(found - siblings.begin());
}

void apply(Tree next) {
    Tree before = std::move(g_side->tree);
    g_side->tree = std::move(next);
    g_side->index.clear();
    for (std::size_t i = 0; i < g_side->tree.nodes.size(); ++i)
        g_side->index.emplace(g_side->tree.nodes[i].id, static_cast<int>(i));
    const std::vector<Change> changes = tree_changes(before, g_side->tree);
    const auto object_of = [](std::uint64_t id) -> AtkObject* {
        const auto it = g_side->objects.find(id);
        return it == g_side->objects.end() ? nullptr : it->second;
    };

    // Objects whose control went away, or whose role changed: gone, and their parent says so.
    const auto let_go = [&](std::uint64_t id, int was_at, gint place) {
        AtkObject* object = object_of(id);
        if (object == nullptr) return;
        g_side->objects.erase(id);
        reinterpret_cast<AccessNode*>(object)->gone = TRUE;
        const Node& old = before.nodes[static_cast<std::size_t>(was_at)];
        AtkObject* parent = old.parent < 0 ? g_side->application
                                           : object_of(before.nodes[static_cast<std::size_t>(old.parent)].id);
        if (parent != nullptr) g_signal_emit_by_name(parent, "children-changed::remove", place, object);
        atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
        g_object_unref(object);
    };
    for (const Change& change : changes) {
        if (change.kind == Change::Kind::removed) {
            let_go(change.id, change.before, std::max(change.position, 0));
        } else if (change.kind == Change::Kind::changed && (change.what & Aspect::id_changed) != 0) {
            // The window under another id is another object.
            let_go(before.nodes[static_cast<std::size_t>(change.before)].id, change.before, 0);
        } else if (change.kind == Change::Kind::changed && (change.what & Aspect::role_changed) != 0) {
            // An object offers the interfaces of the role it was made for.
            AtkObject* object = object_of(change.id);
            const Node& node = g_side->tree.nodes[static_cast<std::size_t>(change.after)];
            if (object != nullptr && G_OBJECT_TYPE(object) != node_type(interfaces_of(node.role)))
                let_go(change.id, change.before, place_in_parent(before, change.before));
        }
    }

    // New children of objects clients know, and what changed in the objects they know.
    for (const Change& change : changes) {
        if (change.kind == Change::Kind::added) {
            const Node& node = g_side->tree.nodes[static_cast<std::size_t>(change.after)];
            if (node.parent < 0 || change.position < 0) continue;
            if (AtkObject* parent = object_of(g_side->tree.nodes[static_cast<std::size_t>(node.parent)].id))
                g_signal_emit_by_name(parent, "children-changed::add", static_cast<gint>(change.position),
                                      object_at(change.after));
            continue;
        }
        if (change.kind != Change::Kind::changed) continue;
        AtkObject* object = object_of(change.id);
        if (object == nullptr) continue;
        const Node& node = g_side->tree.nodes[static_cast<std::size_t>(change.after)];
        const Node& old = before.nodes[static_cast<std::size_t>(change.before)];
        if ((change.what & Aspect::name_changed) != 0) {
            g_object_notify(G_OBJECT(object), "accessible-name");
            // A live region's new words are told through the announcements, at their pace:
            // text events would have them read out on every frame of a run.
            if (node.role != Role::text_field && node.role != Role::password_field && !node.live)
                emit_text_change(object, old.name, node.name);
        }
        if ((change.what & Aspect::description_changed) != 0)
            g_object_notify(G_OBJECT(object), "accessible-description");
        if ((node.role == Role::text_field || node.role == Role::password_field) &&
            (change.what & Aspect::value_changed) != 0)
            emit_text_change(object, old.value, node.value);
        if (ATK_IS_VALUE(object) && (change.what & (Aspect::current_changed | Aspect::value_changed)) != 0)
            g_signal_emit_by_name(object, "value-changed", node.current.value_or(0.0), node.value.c_str());
        const std::uint32_t a = old.states, b = node.states;
        notify_state(object, ATK_STATE_ENABLED, a, b, State::enabled);
        notify_state(object, ATK_STATE_SENSITIVE, a, b, State::enabled);
        notify_state(object, ATK_STATE_CHECKED, a, b, State::checked);
        notify_state(object, ATK_STATE_SELECTED, a, b, State::selected);
        notify_state(object, ATK_STATE_BUSY, a, b, State::busy);
        notify_state(object, ATK_STATE_EXPANDED, a, b, State::expanded);
        notify_state(object, ATK_STATE_SHOWING, b, a, State::offscreen);
        notify_state(object, ATK_STATE_VISIBLE, b, a, State::offscreen);
    }

    // The keyboard moved: clients follow it.
    for (const Change& change : changes) {
        if (change.kind != Change::Kind::focus_moved) continue;
        if (change.before >= 0)
            if (AtkObject* old = object_of(before.nodes[static_cast<std::size_t>(change.before)].id); old != nullptr)
                atk_object_notify_state_change(old, ATK_STATE_FOCUSED, FALSE);
        if (change.after >= 0 && g_side->told_listening)
            atk_object_notify_state_change(object_at(change.after), ATK_STATE_FOCUSED, TRUE);
    }
    if (before.nodes.empty() != g_side->tree.nodes.empty() && !g_side->tree.nodes.empty())
        g_signal_emit_by_name(g_side->application, "children-changed::add", 0, object_at(0));
    tell_window();
}

void say(const std::string& text) {
    const std::string before = std::exchange(g_side->announcement, text);
    g_object_notify(G_OBJECT(g_side->announcer), "accessible-name");
    emit_text_change(g_side->announcer, before, text);
    // Shown anew: each announcement is a notification of its own, also one that repeats the
    // last one's words.
    if (!before.empty()) atk_object_notify_state_change(g_side->announcer, ATK_STATE_SHOWING, FALSE);
    if (!text.empty()) atk_object_notify_state_change(g_side->announcer, ATK_STATE_SHOWING, TRUE);
}

// Runs on the ATK thread's loop, queued by hand_over() and once by serve(). It empties the shared
// struct under the lock and does its work after letting go, because the events can lead back into
// ask(), which takes the same lock.
gboolean take_published(gpointer) {
    std::optional<Tree> tree;
    std::vector<std::string> said;
    {
        std::lock_guard held(g_side->shared->lock);
        tree = std::move(g_side->shared->tree);
        // Moving out of an optional leaves it engaged, so without the reset the next call would
        // take a hollow tree for a new one.
        g_side->shared->tree.reset();
        said = std::exchange(g_side->shared->announcements, {});
        // Cleared under the same lock as the taking: a change made after this queues a new call,
        // and one made before it has been taken here.
        g_side->shared->update_scheduled = false;
    }
    if (tree) apply(std::move(*tree));
    // After the tree, so that clients hear an announcement when the page it belongs to is already
    // in place.
    for (const auto& text : said) say(text);
    // Ends the idle call after one run; otherwise GLib would call it over and over.
    return G_SOURCE_REMOVE;
}

// --- ATK's toolkit hooks: the root, and events as signal emission hooks ---------------

struct Listener {
    // Both numbers are needed to take a hook away again, while ATK hands back only our id.
    guint signal = 0;
    gulong hook = 0;
};
std::unordered_map<guint, Listener> g_listeners;
// Starts at 1 because add_listener gives 0 for an event it could not attach to.
guint g_next_listener = 1;

guint add_listener(GSignalEmissionHook listener, const gchar* event_type) {
    // "Toolkit:AtkObject:state-change": the type and the signal of ATK's own events;
    // "window:activate": the window's.
    gchar** parts = g_strsplit(event_type, ":", 3);
    guint id = 0;
    if (parts[0] != nullptr && parts[1] != nullptr && parts[2] == nullptr && std::string_view(parts[0]) == "window") {
        // Taking the class makes GObject run base_class_init, which creates the window's signals.
        // Before any object exists, the lookup on the next line would otherwise find none.
        g_type_class_unref(g_type_class_ref(base_type()));
        if (const guint signal = g_signal_lookup(parts[1], base_type()); signal != 0) {
            id = g_next_listener++;
            g_listeners[id] = {signal, g_signal_add_emission_hook(signal, 0, listener, nullptr, nullptr)};
        }
    } else if (parts[0] != nullptr && parts[1] != nullptr && parts[2] != nullptr) {
        // Gives 0 for a type not registered so far, and the listener is then turned down with id
        // 0.
        const GType type = g_type_from_name(parts[1]);
        if (type != 0) {
            // As above, a class must have been set up before its signals can be looked up.
            // Interfaces have no class to take, so they are left out here and at the unref.
            gpointer klass = G_TYPE_IS_INTERFACE(type) ? nullptr : g_type_class_ref(type);
            const guint signal = g_signal_lookup(parts[2], type);
            if (signal != 0) {
                id = g_next_listener++;
                g_listeners[id] = {signal, g_signal_add_emission_hook(signal, 0, listener, nullptr, nullptr)};
            }
            if (klass != nullptr) g_type_class_unref(klass);
        }
    }
    g_strfreev(parts);
    return id;
}

void remove_listener(guint id) {
    // An id that is not known, 0 among them, is passed over.
    const auto it = g_listeners.find(id);
    if (it == g_listeners.end()) return;
    g_signal_remove_emission_hook(it->second.signal, it->second.hook);
    g_listeners.erase(it);
}

// --- windows of a toolkit in the program ---------------------------------------------
// GTK, started for its file chooser, makes the accessible objects of its windows itself, with
// no parent (the application's root is ours) and, without a window manager to focus them, no
// activation. When one of its controls takes the keyboard, its window is made a child of the
// application and told as created and active, so that a screen reader reads its title; when
// it goes, the program's window is told active again.

bool ours(AtkObject* object) { return G_TYPE_CHECK_INSTANCE_TYPE(object, base_type()); }

void emit_window_event(AtkObject* window, const char* event) {
    if (const guint signal = g_signal_lookup(event, ATK_TYPE_WINDOW); signal != 0) g_signal_emit(window, signal, 0);
}

void adopt_toolkit_window(AtkObject* focused) {
    AtkObject* top = focused;
    for (int depth = 0; depth < 64; ++depth) {
        AtkObject* parent = atk_object_get_parent(top);
        if (parent == nullptr || parent == g_side->application || ours(parent)) break;
        top = parent;
    }
    if (!ATK_IS_WINDOW(top)) return;
    auto& windows = g_side->toolkit_windows;
    if (std::find(windows.begin(), windows.end(), top) != windows.end()) return;
    windows.push_back(static_cast<AtkObject*>(g_object_ref(top)));
    atk_object_set_parent(top, g_side->application);
    const gint index = (g_side->tree.nodes.empty() ? 1 : 2) + static_cast<gint>(windows.size()) - 1;
    g_signal_emit_by_name(g_side->application, "children-changed::add", index, top);
    emit_window_event(top, "create");
    emit_window_event(top, "activate");
    // Where the keyboard is in it, told again after its window.
    atk_object_notify_state_change(focused, ATK_STATE_FOCUSED, TRUE);
}

void let_go_toolkit_window(AtkObject* window) {
    auto& windows = g_side->toolkit_windows;
    const auto at = std::find(windows.begin(), windows.end(), window);
    if (at == windows.end()) return;
    const gint index = (g_side->tree.nodes.empty() ? 1 : 2) + static_cast<gint>(at - windows.begin());
    windows.erase(at);
    g_signal_emit_by_name(g_side->application, "children-changed::remove", index, window);
    emit_window_event(window, "deactivate");
    g_object_unref(window);
    if (windows.empty() && !g_side->tree.nodes.empty() && g_side->window_told) {
        AtkObject* own = object_at(0);
        g_signal_emit_by_name(own, "activate");
        if (g_side->tree.focus) atk_object_notify_state_change(object_at(*g_side->tree.focus), ATK_STATE_FOCUSED, TRUE);
    }
}

// GTK's table cells answer that they have no header cells (its tree views have no row headers)
// with no list at all, where the ATK bridge expects an empty one: it complains on the
// program's output each time a screen reader reads a row of GTK's chooser. Their types answer
// through these instead, which make no answer an empty list. Only on the ATK thread.
using HeaderCells = GPtrArray* (*)(AtkTableCell*);
struct CellAnswers {
    HeaderCells column = nullptr;  // the toolkit's own; null where the type had ours already
    HeaderCells row = nullptr;
};
std::unordered_map<GType, CellAnswers> g_cell_answers;

GPtrArray* header_cells(AtkTableCell* cell, HeaderCells CellAnswers::*which) {
    for (GType type = G_OBJECT_TYPE(cell); type != 0; type = g_type_parent(type)) {
        const auto it = g_cell_answers.find(type);
        if (it == g_cell_answers.end() || it->second.*which == nullptr) continue;
        if (GPtrArray* cells = (it->second.*which)(cell)) return cells;
        break;
    }
    return g_ptr_array_new();
}

GPtrArray* column_header_cells(AtkTableCell* cell) { return header_cells(cell, &CellAnswers::column); }
GPtrArray* row_header_cells(AtkTableCell* cell) { return header_cells(cell, &CellAnswers::row); }

// `type` and every type made from it so far. One whose class is not made yet copies its
// parent's answers when it is.
void answer_cells_of(GType type) {
    if (g_cell_answers.count(type) == 0) {
        if (gpointer klass = g_type_class_peek(type)) {
            if (auto* iface = static_cast<AtkTableCellIface*>(g_type_interface_peek(klass, ATK_TYPE_TABLE_CELL))) {
                CellAnswers& answers = g_cell_answers[type];
                if (iface->get_column_header_cells != column_header_cells)
                    answers.column = std::exchange(iface->get_column_header_cells, column_header_cells);
                if (iface->get_row_header_cells != row_header_cells)
                    answers.row = std::exchange(iface->get_row_header_cells, row_header_cells);
            }
        }
    }
    guint n = 0;
    GType* children = g_type_children(type, &n);
    for (guint i = 0; i < n; ++i) answer_cells_of(children[i]);
    g_free(children);
}

// A cell of the toolkit told something: its kind of cell, from the first type that is one,
// answers through ours.
void answer_cells_like(AtkObject* object) {
    if (!ATK_IS_TABLE_CELL(object) || g_cell_answers.count(G_OBJECT_TYPE(object)) != 0) return;
    GType top = G_OBJECT_TYPE(object);
    while (g_type_parent(top) != 0 && g_type_is_a(g_type_parent(top), ATK_TYPE_TABLE_CELL)) top = g_type_parent(top);
    answer_cells_of(top);
}

gboolean toolkit_state_changed(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
    if (n < 3 || !G_VALUE_HOLDS_OBJECT(&values[0]) || !G_VALUE_HOLDS_STRING(&values[1])) return TRUE;
    auto* object = ATK_OBJECT(g_value_get_object(&values[0]));
    if (object == nullptr || ours(object)) return TRUE;
    answer_cells_like(object);
    const std::string_view state = g_value_get_string(&values[1]) != nullptr ? g_value_get_string(&values[1]) : "";
    const bool on = g_value_get_boolean(&values[2]) != FALSE;
    // Not from inside the toolkit's own emission: once it is done.
    struct Change {
        AtkObject* object;
        bool adopt;
    };
    Change* change = nullptr;
    if (state == "focused" && on)
        change = new Change{static_cast<AtkObject*>(g_object_ref(object)), true};
    else if ((state == "defunct" && on) || ((state == "showing" || state == "visible") && !on))
        change = new Change{static_cast<AtkObject*>(g_object_ref(object)), false};
    if (change == nullptr) return TRUE;
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Change*>(data);
            if (c->adopt)
                adopt_toolkit_window(c->object);
            else
                let_go_toolkit_window(c->object);
            g_object_unref(c->object);
            delete c;
            return G_SOURCE_REMOVE;
        },
        change);
    return TRUE;
}

void watch_toolkit_windows() {
    g_type_class_unref(g_type_class_ref(ATK_TYPE_OBJECT));
    if (const guint changed = g_signal_lookup("state-change", ATK_TYPE_OBJECT); changed != 0)
        g_signal_add_emission_hook(changed, 0, toolkit_state_changed, nullptr, nullptr);
}

AtkObject* util_root() { return g_side->application; }
const gchar* util_toolkit_name() { return "Tallowick Shiftover"; }
const gchar* util_toolkit_version() { return "1"; }

// --- the bridge ----------------------------------------------------------------------

// Whether an accessibility bus is there, asked off the window's thread and given up after a
// short while: its address is set, or the session bus (one that exists, never one started
// for us) says where it is.
bool bus_address_set() {
    const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
    // A variable that is set but empty counts as not set.
    return address != nullptr && address[0] != '\0';
}

bool accessibility_bus_found() {
    if (bus_address_set()) return true;
    if (!gio::session_bus_exists()) return false;
    const gio::Functions* gio_fns = gio::functions();
    if (gio_fns == nullptr) return false;
    GDBusConnection* bus = gio::connect_private(G_BUS_TYPE_SESSION, bus_lookup_ms);
    if (bus == nullptr) return false;
    GError* error = nullptr;
    GVariant* reply = gio_fns->g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, gio::variant_type("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_lookup_ms, nullptr, &error);
    bool found = false;
    if (reply != nullptr) {
        const gchar* address = nullptr;
        gio_fns->g_variant_get(reply, "(&s)", &address);
        found = address != nullptr && address[0] != '\0';
        gio_fns->g_variant_unref(reply);
    }
    if (error != nullptr) gio_fns->g_error_free(error);
    gio::disconnect(bus);
    return found;
}

class AtSpiBridge final : public Bridge {
public:
    explicit AtSpiBridge(std::function<void()> wake) {
        shared_->wake = std::move(wake);
        // Without a bus to ask, nothing is started at all; ATK serves one window per program.
        if (!bus_address_set() && !gio::session_bus_exists()) return;
        static std::atomic<bool> started{false};
        // The exchange lets only the first bridge that gets this far start a thread.
        if (started.exchange(true)) return;
        // The bus lookup and the bridge's start happen on the thread that then serves it: the
        // window never waits for them.
        try {
            std::thread([shared = shared_] { serve(shared); }).detach();
        } catch (const std::system_error&) {
        }
    }

    bool listening() const override { return shared_->listening.load(); }

    void publish(Tree tree) override {
        // Equal trees stop here, which keeps a window that makes its tree every frame from waking
        // the ATK thread for nothing. `last_` belongs to the window's thread alone and needs no
        // lock.
        if (last_ && *last_ == tree) return;
        last_ = tree;
        hand_over([&](Shared& s) { s.tree = std::move(tree); });
    }

    std::vector<Request> take_requests() override {
        std::lock_guard held(shared_->lock);
        // Leaves an empty list behind, so each request is handed out once, in the order clients
        // made them.
        return std::exchange(shared_->requests, {});
    }

    void announce(const std::string& text) override {
        hand_over([&](Shared& s) { s.announcements.push_back(text); });
    }

private:
    template <class F>
    void hand_over(F&& change) {
        bool schedule = false;
        {
            std::lock_guard held(shared_->lock);
            change(*shared_);
            schedule = running_.load() && !shared_->update_scheduled;
            if (schedule) shared_->update_scheduled = true;
        }
        // g_idle_add may be called from any thread and wakes the loop that runs the default
        // context. It comes after the lock is released, so take_published does not wake only to
        // wait for it.
        if (schedule) g_idle_add(take_published, nullptr);
    }

    static void serve(const std::shared_ptr<Shared>& shared) {
        if (!accessibility_bus_found()) return;
        auto* side = new AtkSide;  // lives as long as the program
        side->shared = shared;
        g_side = side;
        auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
        util->add_global_event_listener = add_listener;
        util->remove_global_event_listener = remove_listener;
        util->get_root = util_root;
        util->get_toolkit_name = util_toolkit_name;
        util->get_toolkit_version = util_toolkit_version;
        side->application = new_object(0, 0);
        side->announcer = new_object(announcer_id, with_text);
        watch_toolkit_windows();
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) return;
        running_ = true;
        // What was published before the bridge ran.
        g_idle_add(take_published, nullptr);
        g_main_loop_run(loop);
    }

    // NB: `running_` is written once by the ATK thread and read by the window's thread.
    static inline std::atomic<bool> running_{false};
    // Shared with the ATK thread, which may outlive the bridge object.
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    // The last tree handed over, kept as a copy because the one in the shared struct is moved
    // away.
    std::optional<Tree> last_;
};

}  // namespace

// Gives a bridge in each case, even with no bus; such a one takes trees and announcements like any
// other, while listening() stays false. The first argument is not used here.
std::unique_ptr<Bridge> start_bridge(void*, std::function<void()> wake) {
    return std::make_unique<AtSpiBridge>(std::move(wake));
}

}  // namespace shiftover::platform::access
