#pragma once
// A client of UI Automation, as a screen reader reads a window: nodes from a window's handle,
// their properties, their neighbours, and their patterns. Each failing call names itself, so
// that a test says which call the system refused.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/uia_calls.h"

namespace shiftover::testing {

// A node a client holds; released when dropped.
class UiaNode {
public:
    UiaNode() = default;
    explicit UiaNode(HUIANODE node) : node_(node) {}
    ~UiaNode();
    UiaNode(UiaNode&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    UiaNode& operator=(UiaNode&& other) noexcept;
    UiaNode(const UiaNode&) = delete;
    UiaNode& operator=(const UiaNode&) = delete;

    explicit operator bool() const { return node_ != nullptr; }
    HUIANODE get() const { return node_; }

private:
    HUIANODE node_ = nullptr;
};

// What a call answered: its HRESULT and the call's name, for the test's message.
struct UiaAnswer {
    HRESULT result = S_OK;
    std::string call;
    bool ok() const { return SUCCEEDED(result); }
    std::string text() const;
};

UiaAnswer node_from_window(HWND window, UiaNode& out);
UiaAnswer node_from_provider(IRawElementProviderSimple* provider, UiaNode& out);
// Empty `out` (and a good answer) where there is no such neighbour.
UiaAnswer navigate(const UiaNode& from, NavigateDirection direction, UiaNode& out);
UiaAnswer text_property(const UiaNode& node, PROPERTYID property, std::string& out);
UiaAnswer long_property(const UiaNode& node, PROPERTYID property, long& out);
UiaAnswer bool_property(const UiaNode& node, PROPERTYID property, bool& out);
UiaAnswer invoke(const UiaNode& node);
UiaAnswer set_value(const UiaNode& node, const std::string& text);
UiaAnswer toggle(const UiaNode& node);

// A node of the tree as read: its control type, name and children, first to last.
struct ReadNode {
    long control_type = 0;
    std::string name;
    std::vector<ReadNode> children;
};
// Reads the tree below `node` to the given depth, through first-child and next-sibling.
UiaAnswer read_tree(const UiaNode& node, int depth, ReadNode& out);
bool tree_holds(const ReadNode& tree, long control_type, const std::string& name);

// The first node below `node` (depth first) with that control type and name; empty if none.
UiaAnswer find_node(const UiaNode& node, long control_type, const std::string& name, UiaNode& out);

}  // namespace shiftover::testing
