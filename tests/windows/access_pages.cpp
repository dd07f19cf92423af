/*
 * Builds accessibility trees by hand as flat lists whose nodes refer to each other by index. page
 * puts the window at index 0, and connect_page and lists_page then hang their nodes under it
 * through add, so the order of those calls sets both the order of the children and their places
 * down the page. make_test_window is separate: it supplies a bare window for a bridge to serve
 * such a tree from.
 */
#include "access_pages.h"

namespace shiftover::testing {

using namespace platform::access;

namespace {

// Appends a node under `parent`, the next one down the page.
int add(Tree& tree, int parent, Node node) {
    // The index the node will have once appended below. A parent must already be in the tree; the
    // root passes -1 and keeps the rectangle it came with.
    const int at = static_cast<int>(tree.nodes.size());
    node.parent = parent;
    if (parent >= 0) {
        const Node& above = tree.nodes[static_cast<std::size_t>(parent)];
        const int row = static_cast<int>(above.children.size());
        // Rows are 40 apart and 30 high. Under a window at 100, 100 the first child lies at 120,
        // 140 and the third at 120, 220.
        node.rect = Rect{above.rect.x + 20, above.rect.y + 40 + row * 40, 300, 30};
        // Done before the node is appended, because growing the list may move its nodes and leave
        // `above` dangling.
        tree.nodes[static_cast<std::size_t>(parent)].children.push_back(at);
    }
    tree.nodes.push_back(std::move(node));
    return at;
}

Node node(std::uint64_t id, Role role, std::string name, std::uint32_t states, std::uint32_t actions) {
    Node n;
    n.id = id;
    n.role = role;
    n.name = std::move(name);
    n.states = states;
    n.actions = actions;
    return n;
}

Tree page(int left, int top) {
    Tree tree;
    Node window = node(page_ids::window, Role::window, "Tallowick Shiftover", State::enabled, 0);
    // The default origin of 100, 100 and this size match the window that make_test_window creates.
    window.rect = Rect{left, top, 800, 600};
    add(tree, -1, std::move(window));
    return tree;
}

constexpr std::uint32_t can_type = State::enabled | State::focusable;

}  // namespace

Tree connect_page(int left, int top) {
    Tree tree = page(left, top);
    Node heading = node(page_ids::heading, Role::heading, "Connect to ZARVO", State::enabled, 0);
    heading.level = 1;
    add(tree, 0, std::move(heading));
    Node address = node(page_ids::address, Role::text_field, "ZARVO address", can_type | State::focused,
                        Action::set_text | Action::focus);
    address.value = "https://zarvo.example";
    // The tree names its focused node by index, which must be the node carrying State::focused.
    const int focused = add(tree, 0, std::move(address));
    tree.focus = focused;
    Node password = node(page_ids::password, Role::password_field, "Proxy password", can_type,
                         Action::set_text | Action::focus);
    password.value = "s3cr\xc3\xa9t";  // the real text: the provider must never tell it
    add(tree, 0, std::move(password));
    add(tree, 0,
        node(page_ids::remember, Role::check_box, "Remember the address", can_type | State::checkable | State::checked,
             Action::toggle | Action::focus));
    add(tree, 0, node(page_ids::connect, Role::push_button, "Connect", can_type, Action::press | Action::focus));
    Node progress = node(page_ids::progress, Role::progress_bar, "Checking the address", State::enabled | State::busy,
                         0);
    progress.minimum = 0;
    progress.maximum = 100;
    progress.current = 40;
    progress.value = "40 %";
    add(tree, 0, std::move(progress));
    // Lacks State::enabled yet still offers press, so a client can try to press a disabled button.
    add(tree, 0, node(page_ids::help, Role::push_button, "Send the report", State::focusable, Action::press));
    add(tree, 0,
        node(page_ids::direct, Role::radio_button, "Direct", can_type | State::selectable | State::selected,
             Action::select | Action::focus));
    add(tree, 0,
        node(page_ids::proxy, Role::radio_button, "Through a proxy", can_type | State::selectable,
             Action::select | Action::focus));
    return tree;
}

Tree lists_page(int left, int top) {
    Tree tree = page(left, top);
    Node heading = node(page_ids::lists_heading, Role::heading, "Add the lists", State::enabled, 0);
    heading.level = 1;
    add(tree, 0, std::move(heading));
    Node message = node(page_ids::error, Role::static_text, "Connected to ZARVO", State::enabled, 0);
    message.live = true;
    add(tree, 0, std::move(message));
    return tree;
}

HWND make_test_window(const std::wstring& title, bool visible) {
    static const wchar_t* const class_name = L"ShiftoverAccessTestWindow";
    // A class name can be registered once per process, so the static runs this on the first call
    // and later windows reuse the class.
    static const ATOM registered = [] {
        WNDCLASSEXW c{};
        c.cbSize = sizeof(c);
        c.lpfnWndProc = ::DefWindowProcW;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.lpszClassName = class_name;
        return ::RegisterClassExW(&c);
    }();
    (void)registered;
    // Comes back null on failure, which callers must check; a window made with visible false
    // exists but is not shown.
    HWND window = ::CreateWindowExW(0, class_name, title.c_str(), WS_OVERLAPPEDWINDOW, 100, 100, 800, 600, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr && visible) ::ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

}  // namespace shiftover::testing
