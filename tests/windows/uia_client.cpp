/*
 * Calls UI Automation's client functions through the table from uia_calls(), where an entry may be
 * null, and turns each outcome into a UiaAnswer. Nodes and patterns are held by owners that
 * release them on scope exit. The property readers share one VARIANT fetch, the actions first
 * obtain a pattern from the node, and read_tree and find_node walk the tree by repeated calls to
 * navigate. An absent neighbour or an unmatched search is a good answer with an empty node, so
 * callers test both the answer and the node.
 */
#include "uia_client.h"

#include <oleauto.h>

#include <sstream>

#include "platform/windows/win_text.h"

namespace shiftover::testing {

using platform::uia_calls;

UiaNode::~UiaNode() {
    if (node_ != nullptr && uia_calls().node_release != nullptr) uia_calls().node_release(node_);
}

UiaNode& UiaNode::operator=(UiaNode&& other) noexcept {
    // Without this check a self-move would release the node and then null its only handle.
    if (this != &other) {
        if (node_ != nullptr && uia_calls().node_release != nullptr) uia_calls().node_release(node_);
        node_ = other.node_;
        other.node_ = nullptr;
    }
    return *this;
}

// Prints the result in hex, the usual form of an HRESULT: E_NOTIMPL reads "answered 0x80004001".
std::string UiaAnswer::text() const {
    std::ostringstream out;
    out << call << " answered 0x" << std::hex << static_cast<unsigned long>(result);
    return out.str();
}

namespace {

UiaAnswer missing(const char* call) { return {E_NOTIMPL, std::string(call) + " (not in uiautomationcore.dll)"}; }

// The VARIANT is initialised before anything can fail, so callers may clear it whatever the
// answer.
UiaAnswer property(const UiaNode& node, PROPERTYID id, VARIANT& out) {
    ::VariantInit(&out);
    const auto get = uia_calls().get_property_value;
    if (get == nullptr) return missing("UiaGetPropertyValue");
    return {get(node.get(), id, &out), "UiaGetPropertyValue(" + std::to_string(id) + ")"};
}

// A pattern of the node, released when dropped.
struct Pattern {
    HUIAPATTERNOBJECT handle = nullptr;
    ~Pattern() {
        if (handle != nullptr && uia_calls().pattern_release != nullptr) uia_calls().pattern_release(handle);
    }
};

UiaAnswer pattern(const UiaNode& node, PATTERNID id, Pattern& out) {
    const auto get = uia_calls().get_pattern_provider;
    if (get == nullptr) return missing("UiaGetPatternProvider");
    UiaAnswer answer{get(node.get(), id, &out.handle), "UiaGetPatternProvider(" + std::to_string(id) + ")"};
    // A node lacking the pattern may answer success with a null handle. Making that a failure
    // keeps the actions from being called on null.
    if (answer.ok() && out.handle == nullptr) answer.result = E_NOINTERFACE;
    return answer;
}

}  // namespace

UiaAnswer node_from_window(HWND window, UiaNode& out) {
    const auto get = uia_calls().node_from_handle;
    if (get == nullptr) return missing("UiaNodeFromHandle");
    HUIANODE node = nullptr;
    UiaAnswer answer{get(window, &node), "UiaNodeFromHandle"};
    // Taken over even when the call failed, so an earlier node in `out` is released and any handle
    // returned has an owner.
    out = UiaNode(node);
    return answer;
}

UiaAnswer node_from_provider(IRawElementProviderSimple* provider, UiaNode& out) {
    const auto get = uia_calls().node_from_provider;
    if (get == nullptr) return missing("UiaNodeFromProvider");
    HUIANODE node = nullptr;
    UiaAnswer answer{get(provider, &node), "UiaNodeFromProvider"};
    out = UiaNode(node);
    return answer;
}

UiaAnswer navigate(const UiaNode& from, NavigateDirection direction, UiaNode& out) {
    // Emptied before `from` is used, so the two must be different objects: passing one node as
    // both would navigate from null.
    out = UiaNode();
    const auto nav = uia_calls().navigate;
    const auto from_variant = uia_calls().node_from_variant;
    if (nav == nullptr) return missing("UiaNavigate");
    if (from_variant == nullptr) return missing("UiaHUiaNodeFromVariant");
    platform::uia::Condition everything;
    platform::uia::CacheRequest request;
    request.view_condition = &everything;
    SAFEARRAY* data = nullptr;
    BSTR structure = nullptr;
    UiaAnswer answer{nav(from.get(), direction, &everything, &request, &data, &structure),
                     "UiaNavigate(" + std::to_string(direction) + ")"};
    // The structure string is not needed here, but the caller owns it and must free it.
    if (structure != nullptr) ::SysFreeString(structure);
    // Success without data means no such neighbour: the answer stays good and `out` stays empty.
    if (!answer.ok() || data == nullptr) {
        if (data != nullptr) ::SafeArrayDestroy(data);
        return answer;
    }
    // One row per node found, its first column the node.
    LONG at[2] = {0, 0};
    VARIANT first;
    ::VariantInit(&first);
    // SafeArrayGetElement copies the element, so the variant and the array are each freed below.
    HRESULT got = ::SafeArrayGetElement(data, at, &first);
    if (SUCCEEDED(got)) {
        HUIANODE node = nullptr;
        got = from_variant(&first, &node);
        if (SUCCEEDED(got))
            out = UiaNode(node);
        else
            answer = {got, "UiaHUiaNodeFromVariant"};
    } else {
        answer = {got, "SafeArrayGetElement of UiaNavigate's answer"};
    }
    ::VariantClear(&first);
    ::SafeArrayDestroy(data);
    return answer;
}

// `out` is emptied even on failure. A null BSTR counts as an empty string, while any other type
// becomes DISP_E_TYPEMISMATCH under the property call's name.
UiaAnswer text_property(const UiaNode& node, PROPERTYID id, std::string& out) {
    VARIANT v;
    UiaAnswer answer = property(node, id, v);
    out.clear();
    if (answer.ok()) {
        if (v.vt == VT_BSTR && v.bstrVal != nullptr)
            out = platform::utf8_from_wide(std::wstring_view(v.bstrVal, ::SysStringLen(v.bstrVal)));
        else if (v.vt != VT_BSTR)
            answer.result = DISP_E_TYPEMISMATCH;
    }
    ::VariantClear(&v);
    return answer;
}

// Unlike text_property, this leaves `out` unchanged on failure.
UiaAnswer long_property(const UiaNode& node, PROPERTYID id, long& out) {
    VARIANT v;
    UiaAnswer answer = property(node, id, v);
    if (answer.ok()) {
        if (v.vt == VT_I4)
            out = v.lVal;
        else
            answer.result = DISP_E_TYPEMISMATCH;
    }
    ::VariantClear(&v);
    return answer;
}

UiaAnswer bool_property(const UiaNode& node, PROPERTYID id, bool& out) {
    VARIANT v;
    UiaAnswer answer = property(node, id, v);
    if (answer.ok()) {
        // VARIANT_TRUE is -1, not 1, so the value is compared with VARIANT_FALSE.
        if (v.vt == VT_BOOL)
            out = v.boolVal != VARIANT_FALSE;
        else
            answer.result = DISP_E_TYPEMISMATCH;
    }
    ::VariantClear(&v);
    return answer;
}

UiaAnswer invoke(const UiaNode& node) {
    if (uia_calls().invoke == nullptr) return missing("InvokePattern_Invoke");
    Pattern p;
    UiaAnswer answer = pattern(node, platform::uia::invoke_pattern, p);
    if (!answer.ok()) return answer;
    // The call finishes before `p` goes out of scope and releases the pattern.
    return {uia_calls().invoke(p.handle), "InvokePattern_Invoke"};
}

UiaAnswer set_value(const UiaNode& node, const std::string& text) {
    if (uia_calls().set_value == nullptr) return missing("ValuePattern_SetValue");
    Pattern p;
    UiaAnswer answer = pattern(node, platform::uia::value_pattern, p);
    if (!answer.ok()) return answer;
    // Kept in a local so that the pointer from c_str() stays valid during the call.
    const std::wstring wide = platform::wide_from_utf8(text);
    return {uia_calls().set_value(p.handle, wide.c_str()), "ValuePattern_SetValue"};
}

UiaAnswer toggle(const UiaNode& node) {
    if (uia_calls().toggle == nullptr) return missing("TogglePattern_Toggle");
    Pattern p;
    UiaAnswer answer = pattern(node, platform::uia::toggle_pattern, p);
    if (!answer.ok()) return answer;
    return {uia_calls().toggle(p.handle), "TogglePattern_Toggle"};
}

// Depth 0 reads only the node itself, depth 1 adds its children. The first failing call ends the
// whole read, and `out` keeps what was read until then.
UiaAnswer read_tree(const UiaNode& node, int depth, ReadNode& out) {
    out = ReadNode{};
    UiaAnswer answer = long_property(node, platform::uia::control_type_property, out.control_type);
    if (!answer.ok()) return answer;
    answer = text_property(node, UIA_NamePropertyId, out.name);
    if (!answer.ok() || depth == 0) return answer;
    UiaNode child;
    answer = navigate(node, NavigateDirection_FirstChild, child);
    // A bound on the siblings read: a provider that loops must not hang the test.
    for (int n = 0; answer.ok() && child && n < 200; ++n) {
        out.children.emplace_back();
        // The reference to the last child stays valid, since the nested call grows only that
        // child's own list.
        answer = read_tree(child, depth - 1, out.children.back());
        if (!answer.ok()) return answer;
        UiaNode next;
        // Needs a separate `next`, because navigate empties its output before it reads `child`.
        answer = navigate(child, NavigateDirection_NextSibling, next);
        child = std::move(next);
    }
    // Siblings after the 200th are left out, and the answer is still good.
    return answer;
}

// Compares the root as well, whereas find_node looks only below its starting node.
bool tree_holds(const ReadNode& tree, long control_type, const std::string& name) {
    if (tree.control_type == control_type && tree.name == name) return true;
    for (const auto& c : tree.children)
        if (tree_holds(c, control_type, name)) return true;
    return false;
}

// Each child is compared before its descendants, and its descendants before its next sibling.
// There is no depth limit, and one failed property read ends the search. `node` and `out` must be
// different objects, as `out` is emptied first.
UiaAnswer find_node(const UiaNode& node, long control_type, const std::string& name, UiaNode& out) {
    out = UiaNode();
    UiaNode child;
    UiaAnswer answer = navigate(node, NavigateDirection_FirstChild, child);
    for (int n = 0; answer.ok() && child && n < 200; ++n) {
        long type = 0;
        std::string child_name;
        answer = long_property(child, platform::uia::control_type_property, type);
        if (answer.ok()) answer = text_property(child, UIA_NamePropertyId, child_name);
        if (!answer.ok()) return answer;
        if (type == control_type && child_name == name) {
            // Moving hands the handle to the caller; `child` is left null and releases nothing.
            out = std::move(child);
            return answer;
        }
        answer = find_node(child, control_type, name, out);
        // A good answer with an empty `out` means this subtree has no match, so the search goes on
        // to the next sibling.
        if (!answer.ok() || out) return answer;
        UiaNode next;
        answer = navigate(child, NavigateDirection_NextSibling, next);
        child = std::move(next);
    }
    return answer;
}

}  // namespace shiftover::testing
