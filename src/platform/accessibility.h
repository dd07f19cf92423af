#pragma once
// What the window shows, told to assistive technology (screen readers, magnifiers, voice
// control): UI Automation on Windows, AT-SPI 2 on Linux. The window's thread makes a tree of
// the frame's controls and publishes it after drawing; the system's side serves it from its
// own threads, out of the last published tree, and hands what a client asks the window to do
// (press, set a text, toggle, select, focus) back as requests that the next frame carries out,
// exactly as a click or keys would.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shiftover::platform::access {

enum class Role {
    window,
    dialog,
    group,
    heading,
    static_text,
    push_button,
    link,
    text_field,
    password_field,  // a field whose value is told only as the window shows it
    check_box,
    radio_button,
    progress_bar,
    list,
    table,
    row,
    cell,
};

// Bits of `Node::states`.
enum State : std::uint32_t {
    enabled = 1u << 0,
    focusable = 1u << 1,
    focused = 1u << 2,
    checkable = 1u << 3,
    checked = 1u << 4,
    selectable = 1u << 5,
    selected = 1u << 6,
    busy = 1u << 7,
    expandable = 1u << 8,
    expanded = 1u << 9,
    read_only = 1u << 10,
    offscreen = 1u << 11,  // scrolled out of the window's view
};

// Bits of `Node::actions`: what a client may ask of the control.
enum Action : std::uint32_t {
    press = 1u << 0,     // push buttons, links, section headers
    set_text = 1u << 1,  // text fields
    toggle = 1u << 2,    // check boxes
    select = 1u << 3,    // radio buttons, rows
    focus = 1u << 4,     // anything `focusable`
};

// In physical pixels of the screen (the window's position added, at the current scale).
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Node {
    // The same control keeps its id from frame to frame; ids are never 0 and unique in a tree.
    std::uint64_t id = 0;
    Role role = Role::static_text;
    std::string name;         // what the control is called, never empty for an interactive one
    std::string value;        // a field's text (masked for passwords), a figure's words
    std::string description;  // a longer help text, often empty
    std::uint32_t states = 0;
    std::uint32_t actions = 0;
    Rect rect;
    // Progress bars: the value from `minimum` to `maximum`.
    std::optional<double> minimum, maximum, current;
    int level = 0;      // headings: 1 the page's title, 2 a section
    bool live = false;  // a polite live region (figures, error callouts)
    // The tree: index of the parent in `Tree::nodes` (-1 for the root, always nodes[0]), and
    // the children's indices in reading order.
    int parent = -1;
    std::vector<int> children;
    friend bool operator==(const Node&, const Node&) = default;
};

struct Tree {
    std::vector<Node> nodes;  // nodes[0] is the window
    // Where the keyboard is, as an index into `nodes`; none while no control has it.
    std::optional<int> focus;
    friend bool operator==(const Tree&, const Tree&) = default;

    const Node* find(std::uint64_t id) const;
};

// What a client asked for, carried out on the window's thread by the next frame.
struct Request {
    std::uint64_t id = 0;
    Action action = Action::press;
    std::string text;  // for `set_text`
    friend bool operator==(const Request&, const Request&) = default;
};

// The system's side. Made once, on the window's thread, after the window exists; methods other
// than those marked are called on the window's thread only.
class Bridge {
public:
    virtual ~Bridge() = default;
    // True while some client of assistive technology is listening: the window need not make a
    // tree each frame while none is (a tree is still made when asked for).
    virtual bool listening() const = 0;
    // The frame's tree. Cheap when nothing changed; events (focus, names, values, structure)
    // go out for what did.
    virtual void publish(Tree tree) = 0;
    // Requests that arrived since the last call, in order.
    virtual std::vector<Request> take_requests() = 0;
    // A polite announcement (a run's progress, an error that appeared).
    virtual void announce(const std::string& text) = 0;
};

// `native_window`: the window's system handle (an HWND on Windows), not owned. `wake` is
// called from any thread when a request arrives or a client first asks for the tree, so that
// a window waiting for input draws a frame. Never fails and never waits long: where the system
// offers no accessibility service (no accessibility bus on Linux), the bridge publishes
// nowhere and `listening` stays false.
std::unique_ptr<Bridge> start_bridge(void* native_window, std::function<void()> wake);

}  // namespace shiftover::platform::access
