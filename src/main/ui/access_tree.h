#pragma once
// The frame's accessibility tree, made by the same widget functions that draw. While a tree is
// being made (begin_tree … end_tree around draw_frame), every widget adds its node, and the
// requests a client of assistive technology made are carried out by the widget they name, as a
// click or keys would be.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"

namespace shiftover::ui {

namespace access = platform::access;

// Where the frame's pixel (0, 0) is on the screen, and how many screen pixels one of the
// frame's units is: rectangles in the tree are in screen pixels.
struct TreeOrigin {
    float x = 0.0f, y = 0.0f;
    float pixels_per_unit = 1.0f;
};

// Starts making the tree of the frame about to be drawn into `tree` (cleared), with the
// requests to carry out in it. `name` is the window's name.
void begin_tree(access::Tree& tree, std::vector<access::Request> requests, TreeOrigin origin, std::string_view name);
// Ends it: requests no control of the frame took are dropped (their control is gone).
void end_tree();
bool making_tree();

// --- for the widgets -------------------------------------------------------------------

// The node id of a control the toolkit knows by `imgui_id`.
std::uint64_t control_node_id(std::uint32_t imgui_id);

struct NodeDraft {
    access::Role role = access::Role::static_text;
    std::string name;
    std::string value;
    std::string description;
    std::uint32_t states = access::State::enabled;
    std::uint32_t actions = 0;
    // 0: made from the parent, the role and the name (and how often they occurred before).
    std::uint64_t id = 0;
    // Where the id is made from instead of the name (a text that changes while the control stays).
    std::optional<std::string> id_key;
    int level = 0;
    bool live = false;
    std::optional<double> minimum, maximum, current;
};

// Adds a node under the open container, its rectangle the toolkit's last item; the node's index,
// or -1 while no tree is made (or while texts are held back).
int add_node(NodeDraft draft);
// The same with the rectangle given in the frame's units.
int add_node_at(NodeDraft draft, float x0, float y0, float x1, float y1);
// Nodes added until the matching close are children of `index` (-1: nothing is opened).
void open_container(int index);
void close_container();
// Sets the rectangle of a node to the toolkit's last item (a container once drawn).
void set_node_rect_to_last_item(int index);
// Grows the rectangle of `index` to hold that of `inner` (a row its cells).
void grow_node_rect(int index, int inner);
// While held, texts and controls add no node: a figure card or a callout speaks for what it
// draws inside.
void hold_back_nodes();
void release_nodes();

// The label drawn for the next field: its name.
void set_field_label(std::string_view label);
std::string take_field_label();

// Words that tell the next control apart from others with the same label (what the eye gets
// from the row it stands in): its name is its label followed by them.
void set_control_context(std::string_view words);
std::string take_control_context();

// The request a client made of the control with this node id, if any, taken out of the queue.
std::optional<access::Request> take_request(std::uint64_t id);

// The window is busy (a task runs).
void mark_busy();

// A request moved the keyboard to a control in the frame being drawn: Tab goes on from there.
bool focus_moved_by_request();

// The keyboard is on no control the user reached (a page just appeared): the tree tells the
// page's title as where it is, so that a screen reader reads the new page's name, and the
// first Tab moves on from there to the first control.
void focus_on_page_title();

}  // namespace shiftover::ui
