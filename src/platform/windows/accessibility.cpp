// The window told to UI Automation. GLFW owns the window, so its window procedure is wrapped
// to answer WM_GETOBJECT with a provider for the whole window (a fragment root); every node
// of the published tree is a fragment of it. Providers are called on UI Automation's threads:
// they answer from the last published snapshot under one lock, and what a client asks the
// window to do is queued as a request for the window's next frame.
#include "platform/accessibility.h"

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/accessibility_diff.h"
#include "platform/windows/accessibility_provider.h"
#include "platform/windows/uia_calls.h"
#include "platform/windows/win_text.h"

namespace shiftover::platform::access {
namespace {

using platform::IInvokeProvider;
using platform::IRangeValueProvider;
using platform::ISelectionItemProvider;
using platform::IToggleProvider;
using platform::IValueProvider;

// The node that carries announcements, the last child of the window once something was told.
constexpr std::uint64_t announcement_id = ~std::uint64_t{0};

// Not changed after make_snapshot hands it out as const, so a reader that holds the pointer sees a
// tree and an index that agree. Position 0 is the window itself; positions mean something only
// within the snapshot they came from.
struct Snapshot {
    Tree tree;
    std::unordered_map<std::uint64_t, int> index;  // id -> position in tree.nodes

    // Gives -1 for an id that is not in the tree, which node() turns into a null pointer, so the
    // two can be chained without a check between them.
    int find(std::uint64_t id) const {
        const auto found = index.find(id);
        return found == index.end() ? -1 : found->second;
    }
    // Only a negative position is caught here. One past the end is not, so a position must come
    // from this same snapshot.
    const Node* node(int at) const { return at >= 0 ? &tree.nodes[static_cast<std::size_t>(at)] : nullptr; }
};

// Builds the index once, so that each later provider call finds its node by id without walking the
// tree. The announcement, if there is one, is added here rather than in the page's own tree.
std::shared_ptr<const Snapshot> make_snapshot(Tree tree, const std::string& announcement) {
    auto made = std::make_shared<Snapshot>();
    made->tree = std::move(tree);
    auto& nodes = made->tree.nodes;
    // With two nodes of one id the first wins, since emplace leaves an existing entry alone: id 7
    // at positions 2 and 5 is found at 2.
    for (std::size_t i = 0; i < nodes.size(); ++i) made->index.emplace(nodes[i].id, static_cast<int>(i));
    // Never in place of a control of the page that happens to have the same id.
    if (!nodes.empty() && !announcement.empty() && made->index.count(announcement_id) == 0) {
        Node told;
        told.id = announcement_id;
        told.role = Role::static_text;
        told.name = announcement;
        // Offscreen keeps the node out of ElementProviderFromPoint. Without the enabled state, no
        // request can be made of it either.
        told.states = State::offscreen;
        told.live = true;
        told.parent = 0;
        // Taken before the push, so it is the place the node is about to get: with 4 nodes (0 to
        // 3) the announcement becomes position 4, the last child of the window.
        const int at = static_cast<int>(nodes.size());
        nodes.front().children.push_back(at);
        nodes.push_back(std::move(told));
        made->index.emplace(announcement_id, at);
    }
    return made;
}

// What a node offers.
bool has_value(const Node& n) {
    // A text or password field offers a value even while it is empty. Other nodes offer one when
    // they hold text or can be set, but a value alone does not count for the window.
    return n.role == Role::text_field || n.role == Role::password_field || (n.actions & Action::set_text) != 0 ||
           (!n.value.empty() && n.role != Role::window);
}
bool has_toggle(const Node& n) { return n.role == Role::check_box || (n.actions & Action::toggle) != 0; }
bool has_selection_item(const Node& n) {
    return n.role == Role::radio_button || (n.actions & Action::select) != 0 || (n.states & State::selectable) != 0;
}
// A progress bar offers a range even with no current value; it then reads as 0.0 through the
// defaults in property_of and range_part.
bool has_range(const Node& n) { return n.role == Role::progress_bar || n.current.has_value(); }
bool has_invoke(const Node& n) { return (n.actions & Action::press) != 0; }
bool enabled(const Node& n) { return (n.states & State::enabled) != 0; }
// A radio button marks its choice by `checked` rather than `selected`, so both are taken as
// selected for that role.
bool is_selected(const Node& n) {
    return (n.states & State::selected) != 0 || (n.role == Role::radio_button && (n.states & State::checked) != 0);
}
// Writable takes both the set_text action and the absence of read_only. SetValue and
// get_IsReadOnly both go by this, so what a client is told matches what is accepted.
bool value_read_only(const Node& n) {
    return (n.actions & Action::set_text) == 0 || (n.states & State::read_only) != 0;
}
// A password's value is never told as it is, whatever the tree holds.
std::string told_value(const Node& n) { return n.role == Role::password_field ? masked_text(n.value) : n.value; }

long control_type(const Snapshot& s, const Node& n) {
    switch (n.role) {
        case Role::window:
        case Role::dialog: return uia::window_type;
        case Role::group: return uia::group_type;
        case Role::heading:
        case Role::static_text:
        case Role::cell: return uia::text_type;
        case Role::push_button: return uia::button_type;
        case Role::link: return uia::hyperlink_type;
        case Role::text_field:
        case Role::password_field: return uia::edit_type;
        case Role::check_box: return uia::check_box_type;
        case Role::radio_button: return uia::radio_button_type;
        case Role::progress_bar: return uia::progress_bar_type;
        case Role::list: return uia::list_type;
        case Role::table: return uia::table_type;
        case Role::row: {
            // A row's type depends on where it stands: a data item directly under a table, a list
            // item under anything else or with no parent.
            const Node* parent = s.node(n.parent);
            return parent != nullptr && parent->role == Role::table ? uia::data_item_type : uia::list_item_type;
        }
    }
    // Reached only by a role that the switch does not name; it is then told as plain text.
    return uia::text_type;
}

// The string belongs to the returned variant, so whoever ends up with it must call VariantClear.
// The length is passed on its own, so the text is not cut at a NUL.
VARIANT bstr_variant(const std::string& text) {
    VARIANT v;
    ::VariantInit(&v);
    const std::wstring wide = wide_from_utf8(text);
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return v;
}
VARIANT bool_variant(bool value) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so a C++ bool cannot be stored here directly.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}
VARIANT long_variant(long value) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}
VARIANT double_variant(double value) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

// A property of a node; VT_EMPTY for one it does not have.
VARIANT property_of(const Snapshot& s, int at, PROPERTYID id) {
    // The one source of property values, used both for a client's question and for the before and
    // after of change events, so the two cannot disagree. A string in the result is owned by the
    // caller.
    VARIANT none;
    ::VariantInit(&none);
    const Node* n = s.node(at);
    if (n == nullptr) return none;
    switch (id) {
        case uia::control_type_property: return long_variant(control_type(s, *n));
        case UIA_NamePropertyId: return bstr_variant(n->name);
        case UIA_AutomationIdPropertyId: return bstr_variant(std::to_string(n->id));
        case UIA_IsEnabledPropertyId: return bool_variant(enabled(*n));
        case UIA_HasKeyboardFocusPropertyId:
            // The tree's focus is optional, and an empty one equals no position. A node counts as
            // focused by either the tree's focus or its own state.
            return bool_variant(s.tree.focus == at || (n->states & State::focused) != 0);
        case UIA_IsKeyboardFocusablePropertyId: return bool_variant((n->states & State::focusable) != 0);
        case UIA_IsPasswordPropertyId: return bool_variant(n->role == Role::password_field);
        case UIA_IsOffscreenPropertyId: return bool_variant((n->states & State::offscreen) != 0);
        case UIA_HelpTextPropertyId:
        // Both properties carry the same description; an empty one is told as a property the node
        // does not have.
        case uia::full_description_property: return n->description.empty() ? none : bstr_variant(n->description);
        case UIA_LiveSettingPropertyId: return n->live ? long_variant(uia::live_polite) : none;
        case uia::heading_level_property:
            if (n->role != Role::heading) return long_variant(uia::heading_level_none);
            // The levels follow the "none" value one by one, so level 2 gives none + 2. Clamping
            // keeps a heading a heading: level 0 is told as 1 and level 12 as 9.
            return long_variant(uia::heading_level_none + std::clamp(n->level, 1, 9));
        // Goes through told_value, so change events carry a masked password as well.
        case UIA_ValueValuePropertyId: return has_value(*n) ? bstr_variant(told_value(*n)) : none;
        case UIA_ToggleToggleStatePropertyId:
            return has_toggle(*n) ? long_variant((n->states & State::checked) != 0 ? uia::toggle_on : uia::toggle_off)
                                  : none;
        case UIA_SelectionItemIsSelectedPropertyId:
            return has_selection_item(*n) ? bool_variant(is_selected(*n)) : none;
        // The defaults here (0.0 for the value and minimum, 1.0 for the maximum) are the same as
        // in get_Value, get_Minimum and get_Maximum. Change them together, or a client gets two
        // answers to one question.
        case UIA_RangeValueValuePropertyId: return has_range(*n) ? double_variant(n->current.value_or(0.0)) : none;
        case uia::range_value_minimum_property: return has_range(*n) ? double_variant(n->minimum.value_or(0.0)) : none;
        case uia::range_value_maximum_property: return has_range(*n) ? double_variant(n->maximum.value_or(1.0)) : none;
        case uia::range_value_is_read_only_property: return has_range(*n) ? bool_variant(true) : none;
        default: return none;
    }
}

class Element;

// What the bridge and its providers share. Providers keep it alive; once the bridge has gone,
// `alive` is false and every provider answers that its element is no longer there.
struct Shared {
    // Not recursive, so whatever may call back into a provider has to run after it is let go:
    // events are raised and `wake` is called outside it.
    std::mutex lock;
    // Starts as an empty tree, so the pointer is never null. Until the first tree is installed the
    // root answers with success and nothing in it.
    std::shared_ptr<const Snapshot> snapshot = std::make_shared<Snapshot>();
    bool alive = true;
    HWND window = nullptr;
    // A plain copy of the bridge's pointer that adds no reference. The bridge clears it under the
    // lock before it releases the element.
    Element* root = nullptr;                               // the bridge's reference, while alive
    // Each element holds a shared_ptr back to this struct, which makes a cycle. The bridge breaks
    // it by emptying the map when it goes; otherwise neither side would ever be freed.
    std::unordered_map<std::uint64_t, Element*> elements;  // one reference each, for nodes in the tree
    // Filled by `ask` on the clients' threads and emptied by take_requests, both under the lock.
    std::vector<Request> requests;
    std::function<void()> wake;
    // Set by the first WM_GETOBJECT for UI Automation's root and not set back. Until then install
    // builds no events, so a window nobody reads pays only for the snapshots.
    std::atomic<bool> asked{false};
};

// One node of the tree (or the window itself, the root), known by its id. Deleted by its own
// Release, never through an interface: the interfaces have no virtual destructors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Element final : public IRawElementProviderSimple,
                      public IRawElementProviderFragment,
                      public IRawElementProviderFragmentRoot,
                      public IInvokeProvider,
                      public IValueProvider,
                      public IToggleProvider,
                      public ISelectionItemProvider,
                      public IRangeValueProvider {
public:
    // The reference count starts at 1, and that first reference belongs to whoever called `new`:
    // the bridge for the root, the elements map for the others.
    Element(std::shared_ptr<Shared> shared, std::uint64_t id, bool root)
        : shared_(std::move(shared)), id_(id), root_(root) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // IUnknown is answered through the same base each time, because COM tells whether two
        // objects are one by comparing that pointer, and each base of this class has its own
        // address.
        if (iid == IID_IUnknown || iid == IID_IRawElementProviderSimple)
            *out = static_cast<IRawElementProviderSimple*>(this);
        else if (iid == IID_IRawElementProviderFragment)
            *out = static_cast<IRawElementProviderFragment*>(this);
        else if (iid == IID_IRawElementProviderFragmentRoot && root_)
            *out = static_cast<IRawElementProviderFragmentRoot*>(this);
        else if (iid == iid_invoke_provider)
            *out = static_cast<IInvokeProvider*>(this);
        else if (iid == iid_value_provider)
            *out = static_cast<IValueProvider*>(this);
        else if (iid == iid_toggle_provider)
            *out = static_cast<IToggleProvider*>(this);
        else if (iid == iid_selection_item_provider)
            *out = static_cast<ISelectionItemProvider*>(this);
        else if (iid == iid_range_value_provider)
            *out = static_cast<IRangeValueProvider*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because `references_` no longer exists once the object is
        // deleted.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IRawElementProviderSimple
    HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* out) override {
        if (out == nullptr) return E_POINTER;
        *out = ProviderOptions_ServerSideProvider;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Which patterns a node has is decided here by its role and actions; QueryInterface hands
        // out the pattern interfaces whatever the node is. A pattern the node lacks is a success
        // with a null result.
        return with_node([&](const Snapshot&, const Node& n) {
            if (pattern == uia::invoke_pattern && has_invoke(n))
                *out = static_cast<IInvokeProvider*>(this);
            else if (pattern == uia::value_pattern && has_value(n))
                *out = static_cast<IValueProvider*>(this);
            else if (pattern == uia::toggle_pattern && has_toggle(n))
                *out = static_cast<IToggleProvider*>(this);
            else if (pattern == uia::selection_item_pattern && has_selection_item(n))
                *out = static_cast<ISelectionItemProvider*>(this);
            else if (pattern == uia::range_value_pattern && has_range(n))
                *out = static_cast<IRangeValueProvider*>(this);
            // Safe under the lock, as AddRef touches only the atomic count. The reference is the
            // caller's.
            if (*out != nullptr) AddRef();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* out) override {
        if (out == nullptr) return E_POINTER;
        ::VariantInit(out);
        std::lock_guard hold(shared_->lock);
        if (!shared_->alive) return UIA_E_ELEMENTNOTAVAILABLE;
        const Snapshot& s = *shared_->snapshot;
        const int at = position(s);
        // With no tree yet, the window still exists, so the root succeeds with an empty value. For
        // other elements a missing position means that their node has left the tree.
        if (at < 0) return root_ ? S_OK : UIA_E_ELEMENTNOTAVAILABLE;
        *out = property_of(s, at, property);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Only the window has a host provider. Nodes inside it have no window of their own and
        // answer null.
        if (!root_) return S_OK;
        HWND window = nullptr;
        {
            // The handle is copied under the lock and the host asked after it, so that no UI
            // Automation function runs while the lock is held.
            std::lock_guard hold(shared_->lock);
            if (!shared_->alive) return UIA_E_ELEMENTNOTAVAILABLE;
            window = shared_->window;
        }
        const auto host = uia_calls().host_provider;
        return host != nullptr ? host(window, out) : S_OK;
    }

    // IRawElementProviderFragment
    HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        std::lock_guard hold(shared_->lock);
        if (!shared_->alive) return UIA_E_ELEMENTNOTAVAILABLE;
        const Snapshot& s = *shared_->snapshot;
        const int at = position(s);
        if (at < 0) return root_ ? S_OK : UIA_E_ELEMENTNOTAVAILABLE;
        const Node& n = *s.node(at);
        // Stays -1 when there is nothing in that direction. That is a success with a null result,
        // not an error.
        int to = -1;
        switch (direction) {
            case NavigateDirection_Parent: to = n.parent; break;
            case NavigateDirection_FirstChild: to = n.children.empty() ? -1 : n.children.front(); break;
            case NavigateDirection_LastChild: to = n.children.empty() ? -1 : n.children.back(); break;
            case NavigateDirection_NextSibling:
            case NavigateDirection_PreviousSibling: {
                const Node* parent = s.node(n.parent);
                if (parent == nullptr) break;
                const auto& siblings = parent->children;
                // A node does not know its place among its siblings, so it is looked up in the
                // parent's list. With children {3, 5, 8}, position 5 goes on to 8 and back to 3,
                // and 8 has no next sibling.
                const auto here = std::find(siblings.begin(), siblings.end(), at);
                if (here == siblings.end()) break;
                if (direction == NavigateDirection_NextSibling) {
                    if (here + 1 != siblings.end()) to = *(here + 1);
                } else if (here != siblings.begin()) {
                    to = *(here - 1);
                }
                break;
            }
        }
        // element_at adds the reference the caller will release, and needs the lock that is still
        // held here.
        if (to >= 0) *out = static_cast<IRawElementProviderFragment*>(element_at(s, to));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        {
            std::lock_guard hold(shared_->lock);
            if (!shared_->alive) return UIA_E_ELEMENTNOTAVAILABLE;
            if (root_) return S_OK;  // the window's own, from its host
            if (position(*shared_->snapshot) < 0) return UIA_E_ELEMENTNOTAVAILABLE;
        }
        // Needs no lock: the id of an element is const, so the rest only builds the array.
        const auto id = runtime_id(id_);
        SAFEARRAY* array = ::SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(id.size()));
        if (array == nullptr) return E_OUTOFMEMORY;
        for (LONG i = 0; i < static_cast<LONG>(id.size()); ++i) {
            // SafeArrayPutElement takes a pointer and copies the value, so a local is enough.
            int part = id[static_cast<std::size_t>(i)];
            ::SafeArrayPutElement(array, &i, &part);
        }
        *out = array;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override {
        if (out == nullptr) return E_POINTER;
        *out = UiaRect{};
        return with_node([&](const Snapshot&, const Node& n) {
            // The window's rectangle is its host's.
            if (!root_) *out = UiaRect{double(n.rect.x), double(n.rect.y), double(n.rect.width), double(n.rect.height)};
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFocus() override {
        // Success means the request was queued. The focus moves only once the window has taken it
        // and published a tree that says so.
        return ask(Action::focus, {}, [](const Node& n) { return (n.states & State::focusable) != 0; });
    }
    HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        std::lock_guard hold(shared_->lock);
        if (!shared_->alive || shared_->root == nullptr) return UIA_E_ELEMENTNOTAVAILABLE;
        if (!root_ && position(*shared_->snapshot) < 0) return UIA_E_ELEMENTNOTAVAILABLE;
        // The reference is added while the lock is held. The bridge clears `root` under the same
        // lock before releasing it, so the element cannot be deleted between the check and this
        // line.
        shared_->root->AddRef();
        *out = static_cast<IRawElementProviderFragmentRoot*>(shared_->root);
        return S_OK;
    }

    // IRawElementProviderFragmentRoot
    HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y, IRawElementProviderFragment** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        std::lock_guard hold(shared_->lock);
        if (!shared_->alive) return UIA_E_ELEMENTNOTAVAILABLE;
        const Snapshot& s = *shared_->snapshot;
        if (s.tree.nodes.empty()) return S_OK;
        // The deepest node under the point; the window itself when none is.
        int at = 0;
        // Each round goes down one level, into the first child that contains the point, and the
        // loop ends when no child does. A child that sticks out of its parent is not found there,
        // since only the parent's own rectangle leads to it.
        for (bool deeper = true; deeper;) {
            deeper = false;
            for (const int child : s.tree.nodes[static_cast<std::size_t>(at)].children) {
                const Node& c = *s.node(child);
                // Skips the whole subtree below the node too, and with it the announcement, which
                // has no place on screen.
                if ((c.states & State::offscreen) != 0) continue;
                // The right and bottom edges are outside, so neighbours that touch do not both
                // match: a node at x 10 with width 100 holds 10 up to, but not including, 110.
                if (x >= c.rect.x && y >= c.rect.y && x < c.rect.x + c.rect.width && y < c.rect.y + c.rect.height) {
                    at = child;
                    deeper = true;
                    // The loop still walks the children of the former node, so it has to end
                    // before the search goes on from the new one.
                    break;
                }
            }
        }
        if (at != 0) *out = static_cast<IRawElementProviderFragment*>(element_at(s, at));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        std::lock_guard hold(shared_->lock);
        if (!shared_->alive) return UIA_E_ELEMENTNOTAVAILABLE;
        const Snapshot& s = *shared_->snapshot;
        // Focus on the window itself (position 0) is answered with null, as is no focus. The upper
        // bound guards the lookup against a focus outside the tree.
        if (s.tree.focus && *s.tree.focus > 0 && *s.tree.focus < static_cast<int>(s.tree.nodes.size()))
            *out = static_cast<IRawElementProviderFragment*>(element_at(s, *s.tree.focus));
        return S_OK;
    }

    // IInvokeProvider
    HRESULT STDMETHODCALLTYPE Invoke() override { return ask(Action::press, {}, has_invoke); }

    // IValueProvider
    HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) override {
        if (value == nullptr) return E_INVALIDARG;
        // The text is converted before `ask` takes the lock. The node keeps its old value until a
        // tree with the new one is published, so get_Value straight afterwards may still give the
        // old text.
        return ask(Action::set_text, utf8_from_wide(value), [](const Node& n) { return !value_read_only(n); });
    }
    HRESULT STDMETHODCALLTYPE get_Value(BSTR* out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return with_node([&](const Snapshot&, const Node& n) {
            // Masked for a password field, as in property_of.
            const std::wstring wide = wide_from_utf8(told_value(n));
            *out = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
            // An empty text still gives a real, empty BSTR, so null here can only mean that memory
            // ran out.
            return *out != nullptr ? S_OK : E_OUTOFMEMORY;
        });
    }
    // Shared by the Value and RangeValue patterns: a range (a progress bar) is never set by a
    // client, and a node with both is read-only for both.
    HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
        if (out == nullptr) return E_POINTER;
        *out = TRUE;
        return with_node([&](const Snapshot&, const Node& n) {
            *out = value_read_only(n) || has_range(n) ? TRUE : FALSE;
            return S_OK;
        });
    }

    // IToggleProvider
    HRESULT STDMETHODCALLTYPE Toggle() override { return ask(Action::toggle, {}, has_toggle); }
    HRESULT STDMETHODCALLTYPE get_ToggleState(int* out) override {
        if (out == nullptr) return E_POINTER;
        *out = uia::toggle_off;
        return with_node([&](const Snapshot&, const Node& n) {
            *out = (n.states & State::checked) != 0 ? uia::toggle_on : uia::toggle_off;
            return S_OK;
        });
    }

    // ISelectionItemProvider: one choice of a group at a time, as a click makes it.
    HRESULT STDMETHODCALLTYPE Select() override { return ask(Action::select, {}, has_selection_item); }
    // Adding is the same as choosing: it queues the same request as Select and does not ask for a
    // second choice to be kept.
    HRESULT STDMETHODCALLTYPE AddToSelection() override { return Select(); }
    HRESULT STDMETHODCALLTYPE RemoveFromSelection() override {
        // Goes through with_node, so that an element whose node has left is told as gone rather
        // than as refusing the operation.
        return with_node([](const Snapshot&, const Node&) -> HRESULT { return UIA_E_INVALIDOPERATION; });
    }
    HRESULT STDMETHODCALLTYPE get_IsSelected(BOOL* out) override {
        if (out == nullptr) return E_POINTER;
        *out = FALSE;
        return with_node([&](const Snapshot&, const Node& n) {
            *out = is_selected(n) ? TRUE : FALSE;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_SelectionContainer(IRawElementProviderSimple** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return with_node([&](const Snapshot& s, const Node& n) {
            // The container is simply the direct parent, whatever its role. A node with no parent
            // gives null.
            if (n.parent >= 0) *out = static_cast<IRawElementProviderSimple*>(element_at(s, n.parent));
            return S_OK;
        });
    }

    // IRangeValueProvider: progress is shown, never set.
    HRESULT STDMETHODCALLTYPE SetValue(double) override {
        return with_node([](const Snapshot&, const Node&) -> HRESULT { return UIA_E_INVALIDOPERATION; });
    }
    HRESULT STDMETHODCALLTYPE get_Value(double* out) override { return range_part(out, &Node::current, 0.0); }
    HRESULT STDMETHODCALLTYPE get_Maximum(double* out) override { return range_part(out, &Node::maximum, 1.0); }
    HRESULT STDMETHODCALLTYPE get_Minimum(double* out) override { return range_part(out, &Node::minimum, 0.0); }
    HRESULT STDMETHODCALLTYPE get_LargeChange(double* out) override { return no_step(out); }
    HRESULT STDMETHODCALLTYPE get_SmallChange(double* out) override { return no_step(out); }

    static std::vector<int> runtime_id(std::uint64_t id) {
        // UiaAppendRuntimeId tells UI Automation to put the window's own id in front, so ids need
        // to be unique only within this window. The 64 bits are split into two ints: id
        // 0x100000002 gives 1 and 2.
        return {UiaAppendRuntimeId, static_cast<int>(id >> 32), static_cast<int>(id & 0xffffffffu)};
    }

    // The element of a node, with a reference for the caller; the lock is held.
    Element* element_at(const Snapshot& s, int at) {
        // The window must be answered with the root element. Looking up the id of node 0 in the
        // map would make a second element for the same window.
        if (at == 0) {
            if (shared_->root == nullptr) return nullptr;
            shared_->root->AddRef();
            return shared_->root;
        }
        return element_for(shared_, s.tree.nodes[static_cast<std::size_t>(at)].id);
    }
    static Element* element_for(const std::shared_ptr<Shared>& shared, std::uint64_t id) {
        // A reference to the map's slot, null when the id is new, so the assignment below stores
        // the element in the map. Pass only ids of nodes in the current tree: install drops
        // elements when their node leaves.
        auto& known = shared->elements[id];
        if (known == nullptr) known = new Element(shared, id, false);  // the map's reference
        // A new element now counts 2, one for the map and one for the caller. A known one is
        // returned again, so a node keeps the same provider for as long as it stays in the tree.
        known->AddRef();
        return known;
    }

private:
    // Private, so that nothing outside the class can delete an element that clients still hold.
    ~Element() = default;

    // Looked up anew on each call, because a node keeps its id from one snapshot to the next but
    // may change its position.
    int position(const Snapshot& s) const {
        if (root_) return s.tree.nodes.empty() ? -1 : 0;
        return s.find(id_);
    }

    // Runs `answer` on the node under the lock; an element whose node left the tree is gone.
    template <class Answer>
    HRESULT with_node(Answer answer) {
        // Held until `answer` returns, so the node reference stays good throughout. The answer may
        // use element_at, which expects the lock, but must not call anything that takes it again.
        std::lock_guard hold(shared_->lock);
        if (!shared_->alive) return UIA_E_ELEMENTNOTAVAILABLE;
        const Snapshot& s = *shared_->snapshot;
        const int at = position(s);
        if (at < 0) return root_ ? S_OK : UIA_E_ELEMENTNOTAVAILABLE;
        return answer(s, *s.node(at));
    }

    // Queues what a client asked for, as the next frame will carry it out, and wakes the window.
    template <class Offers>
    HRESULT ask(Action action, std::string text, Offers offers) {
        // Copied under the lock and called after it is let go, since waking the window may lead
        // straight to code that needs the same lock.
        std::function<void()> wake;
        {
            std::lock_guard hold(shared_->lock);
            if (!shared_->alive) return UIA_E_ELEMENTNOTAVAILABLE;
            const Snapshot& s = *shared_->snapshot;
            // An unknown position gives null here, so unlike in with_node, even the root is
            // unavailable while there is no tree: there is nothing a request could be aimed at.
            const Node* n = s.node(position(s));
            if (n == nullptr) return UIA_E_ELEMENTNOTAVAILABLE;
            // Checked before the enabled state, so a disabled button answers "not enabled" to
            // Invoke, while plain text answers "invalid operation".
            if (!offers(*n)) return UIA_E_INVALIDOPERATION;
            if (!enabled(*n)) return UIA_E_ELEMENTNOTENABLED;
            // Uses the id of the node, not `id_`: the root element was made with id 0, whatever id
            // the window's node has in the tree.
            shared_->requests.push_back(Request{n->id, action, std::move(text)});
            wake = shared_->wake;
        }
        if (wake) wake();
        return S_OK;
    }

    // One reader for the three parts of a range, picked by a member pointer. `otherwise` is both
    // the answer for a part that is not set and what stays in `out` if the call fails.
    HRESULT range_part(double* out, std::optional<double> Node::*part, double otherwise) {
        if (out == nullptr) return E_POINTER;
        *out = otherwise;
        return with_node([&](const Snapshot&, const Node& n) {
            *out = (n.*part).value_or(otherwise);
            return S_OK;
        });
    }
    // No step size is offered, told as 0.0. It still goes through with_node, so an element that
    // has left the tree reports that.
    HRESULT no_step(double* out) {
        if (out == nullptr) return E_POINTER;
        *out = 0.0;
        return with_node([](const Snapshot&, const Node&) { return S_OK; });
    }

    // Keeps the lock and the `alive` flag in existence for clients that hold an element after the
    // bridge has gone.
    std::shared_ptr<Shared> shared_;
    const std::uint64_t id_;
    const bool root_;
    std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

// An event for UI Automation, raised once the lock is let go.
struct Event {
    enum Kind { automation, property, structure } kind = automation;
    Element* source = nullptr;  // a reference of the event's own
    int id = 0;                 // event or property
    // Owned by the event, though a VARIANT copies as plain bytes. An event must therefore pass
    // through `raise` exactly once: never would leak the strings, twice would free them twice.
    VARIANT before{}, after{};
    std::vector<int> runtime;
};

// Must be called without the lock, because UI Automation may ask the providers questions while an
// event is raised. Where the system lacks the function for an event it is not told, but what it
// owns is still released.
void raise(Event& e) {
    const UiaCalls& calls = uia_calls();
    auto* source = static_cast<IRawElementProviderSimple*>(e.source);
    switch (e.kind) {
        case Event::automation:
            if (calls.raise_event != nullptr) calls.raise_event(source, e.id);
            break;
        case Event::property:
            if (calls.raise_property_changed != nullptr) calls.raise_property_changed(source, e.id, e.before, e.after);
            break;
        case Event::structure:
            if (calls.raise_structure_changed != nullptr)
                calls.raise_structure_changed(source, e.id, e.runtime.data(), static_cast<int>(e.runtime.size()));
            break;
    }
    ::VariantClear(&e.before);
    ::VariantClear(&e.after);
    e.source->Release();
}

// Compares just the types property_of makes; any other type counts as changed. A property that
// appears or disappears differs in type (VT_EMPTY against VT_BSTR, say) and so counts as a change.
bool same_variant(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
        case VT_EMPTY: return true;
        case VT_BSTR:
            // SysStringLen gives 0 for a null BSTR, so a null string and an empty one are equal,
            // and the comparison of the contents then reads nothing.
            return ::SysStringLen(a.bstrVal) == ::SysStringLen(b.bstrVal) &&
                   std::equal(a.bstrVal, a.bstrVal + ::SysStringLen(a.bstrVal), b.bstrVal);
        case VT_BOOL: return a.boolVal == b.boolVal;
        case VT_I4: return a.lVal == b.lVal;
        case VT_R8: return a.dblVal == b.dblVal;
        default: return false;
    }
}

// More changed parents than this are told as one change of the whole window.
constexpr std::size_t structure_changes_told_one_by_one = 20;

// What changed between two snapshots, as events, made under the lock. `told` is the node of an
// announcement just made, told even when its words did not change (the same one made again).
std::vector<Event> changes(const std::shared_ptr<Shared>& shared, const Snapshot& old, const Snapshot& now,
                           std::uint64_t told) {
    std::vector<Event> events;
    // With no nodes there is nothing an event could come from, and without a root the bridge is
    // going away.
    if (now.tree.nodes.empty() || shared->root == nullptr) return events;
    // Each call adds a reference for the event being built, which `raise` gives back. The lock is
    // held, as element_for needs.
    auto element = [&](int at) -> Element* {
        if (at == 0) {
            shared->root->AddRef();
            return shared->root;
        }
        return Element::element_for(shared, now.tree.nodes[static_cast<std::size_t>(at)].id);
    };
    auto automation = [&](int at, EVENTID id) {
        Event e;
        e.kind = Event::automation;
        e.source = element(at);
        e.id = id;
        events.push_back(std::move(e));
    };

    // Live regions are read out through the announcements alone, at the pace the window sets:
    // told on their own, a run's figures would be read out on every frame. The announcement's
    // node is told in its place, after what changed in the nodes before it and in itself.
    const int told_at = told != 0 ? now.find(told) : -1;
    // Starts as done when there is nothing to tell. `told_at` is then -1 and the test in the loop
    // holds for every position, but the calls do nothing.
    bool told_done = told_at < 0;
    const auto tell_announcement = [&] {
        if (told_done) return;
        told_done = true;
        automation(told_at, uia::live_region_changed_event);
    };
    // Collected rather than told at once, so that structure events follow the property events and
    // can be merged into one when there are many.
    std::vector<int> reshaped;  // nodes whose children changed
    int focus_at = -1;
    for (const Change& change : tree_changes(old.tree, now.tree)) {
        // Only remembered here; the focus event goes last, after the changes to the node it lands
        // on have been told.
        if (change.kind == Change::Kind::focus_moved) focus_at = change.after;
        if (change.kind != Change::Kind::changed) continue;
        const int at = change.after;
        // Comes up at the first changed node placed after the announcement. The call after the
        // loop covers the case where there is none.
        if (at > told_at) tell_announcement();
        for (const PROPERTYID p :
             {PROPERTYID(UIA_NamePropertyId), PROPERTYID(UIA_ValueValuePropertyId),
              PROPERTYID(UIA_ToggleToggleStatePropertyId), PROPERTYID(UIA_SelectionItemIsSelectedPropertyId),
              PROPERTYID(UIA_IsEnabledPropertyId), PROPERTYID(UIA_RangeValueValuePropertyId)}) {
            // The two positions may differ, since nodes added or removed earlier in the tree shift
            // those behind them. Each is used only with its own snapshot.
            VARIANT before = property_of(old, change.before, p);
            VARIANT after = property_of(now, at, p);
            // No event takes over an equal pair, so it is freed here. Passwords are compared
            // masked: "abc" changed to "xyz" is "***" both times and raises no value event.
            if (same_variant(before, after)) {
                ::VariantClear(&before);
                ::VariantClear(&after);
                continue;
            }
            Event e;
            e.kind = Event::property;
            e.source = element(at);
            e.id = p;
            // From here the event owns both variants, so they are not cleared in this function.
            e.before = before;
            e.after = after;
            events.push_back(std::move(e));
        }
        if ((change.what & Aspect::children_changed) != 0) reshaped.push_back(at);
    }
    tell_announcement();
    // Leaves one entry, position 0: with 20 reshaped parents each gets its own event, with 21
    // there is a single one for the window.
    if (reshaped.size() > structure_changes_told_one_by_one) reshaped.assign(1, 0);
    for (const int at : reshaped) {
        Event e;
        e.kind = Event::structure;
        e.source = element(at);
        e.id = uia::children_invalidated;
        e.runtime = Element::runtime_id(now.tree.nodes[static_cast<std::size_t>(at)].id);
        events.push_back(std::move(e));
    }

    // The keyboard moved onto a node: clients follow it.
    if (focus_at >= 0) automation(focus_at, uia::focus_changed_event);
    return events;
}

// The window's procedure, wrapped: WM_GETOBJECT for UI Automation's root is answered with the
// window's provider, everything else goes to GLFW's procedure.
const wchar_t* const hook_property = L"ShiftoverAccessibility";

// Found by the window procedure through a window property, since a plain function has no object of
// its own. It may outlive the bridge, so it holds `shared` by shared_ptr, and its `root` is
// cleared when the bridge goes.
struct Hook {
    WNDPROC previous = nullptr;
    std::shared_ptr<Shared> shared;
    Element* root = nullptr;  // the bridge's, while it exists
    // Tells the bridge's destructor that the handle is dead and the procedure already dealt with,
    // so that it leaves both alone.
    bool window_gone = false;
};

LRESULT CALLBACK hooked_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Without a hook there is no former procedure to pass the message to, so the system's default
    // handles it.
    auto* hook = static_cast<Hook*>(::GetPropW(window, hook_property));
    if (hook == nullptr) return ::DefWindowProcW(window, message, w, l);
    const WNDPROC previous = hook->previous;
    const UiaCalls& calls = uia_calls();
    // The object id is a negative 32-bit number, but `l` has 64 bits and may arrive with or
    // without its sign extended. Cutting it to 32 bits makes both forms compare equal.
    if (message == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(l)) == UiaRootObjectId &&
        hook->root != nullptr && calls.return_provider != nullptr) {
        // Only the first request wakes the window. The exchange sets the flag and tells whether it
        // was already set in one step.
        if (!hook->shared->asked.exchange(true) && hook->shared->wake) hook->shared->wake();
        return calls.return_provider(window, w, l, static_cast<IRawElementProviderSimple*>(hook->root));
    }
    if (message == WM_DESTROY && hook->root != nullptr && calls.return_provider != nullptr)
        calls.return_provider(window, 0, 0, nullptr);  // UI Automation lets go of the window's provider
    // The last message a window gets, so the property and procedure must be cleaned up now. The
    // message still goes on to `previous` below, which was read from the hook at the start.
    if (message == WM_NCDESTROY) {
        // The window goes before the bridge: the procedure is put back and the bridge told.
        if (::GetWindowLongPtrW(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&hooked_procedure))
            ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        ::RemovePropW(window, hook_property);
        hook->window_gone = true;
    }
    return ::CallWindowProcW(previous, window, message, w, l);
}

class WindowsBridge final : public Bridge {
public:
    WindowsBridge(HWND window, std::function<void()> wake) : shared_(std::make_shared<Shared>()) {
        shared_->window = window;
        shared_->wake = std::move(wake);
        // The element's first reference is the bridge's own, given back at the end of the
        // destructor; the pointers in `shared_` and the hook only borrow it.
        root_ = new Element(shared_, 0, true);
        shared_->root = root_;
        // The hook is attached to the window before the procedure is swapped. The other way round,
        // a message arriving in between would find no hook and miss GLFW's procedure.
        hook_ = new Hook{nullptr, shared_, root_, false};
        ::SetPropW(window, hook_property, hook_);
        hook_->previous = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&hooked_procedure)));
    }

    ~WindowsBridge() override {
        const UiaCalls& calls = uia_calls();
        const HWND window = shared_->window;
        // Done first: from here the hooked procedure passes WM_GETOBJECT on, so no client is given
        // the provider while it is being taken down.
        hook_->root = nullptr;
        bool hook_owned = true;
        if (!hook_->window_gone) {
            if (calls.return_provider != nullptr) calls.return_provider(window, 0, 0, nullptr);
            // The former procedure may be put back only while ours is the outermost. Otherwise
            // this would cut off whoever wrapped the window later.
            if (::GetWindowLongPtrW(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&hooked_procedure)) {
                ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hook_->previous));
                ::RemovePropW(window, hook_property);
            } else {
                // Someone wrapped the procedure after us: ours stays in the chain, passing
                // everything on, so its hook must outlive the bridge.
                hook_owned = false;
            }
        }
        // Taken out under the lock but released after it. This also ends the cycle between the
        // elements and `shared_`.
        std::unordered_map<std::uint64_t, Element*> elements;
        {
            std::lock_guard hold(shared_->lock);
            // Elements that clients still hold answer "not available" from now on. Clearing `wake`
            // keeps later calls from reaching a window that may be gone.
            shared_->alive = false;
            shared_->root = nullptr;
            shared_->wake = nullptr;
            elements.swap(shared_->elements);
        }
        // Called without the lock, and while the bridge still has its own reference, so the
        // pointer is good for the length of the call.
        if (calls.disconnect_provider != nullptr)
            calls.disconnect_provider(static_cast<IRawElementProviderSimple*>(root_));
        // Gives back only the map's references. An element a client still holds lives on until
        // that client releases it.
        for (auto& [id, e] : elements) e->Release();
        root_->Release();
        if (hook_owned) delete hook_;
    }
    // A copy would release the root and delete the hook a second time.
    WindowsBridge(const WindowsBridge&) = delete;
    WindowsBridge& operator=(const WindowsBridge&) = delete;

    bool listening() const override { return shared_->asked.load(); }

    void publish(Tree tree) override {
        // An unchanged tree costs one comparison: no snapshot, no events.
        if (tree == last_) return;
        // Kept without the announcement's node, which make_snapshot adds to its own copy.
        // Otherwise the next comparison would differ each time.
        last_ = tree;
        // The last announcement stays in the tree, but the 0 keeps it from being read out again
        // with each new tree.
        install(make_snapshot(std::move(tree), announcement_), 0);
    }

    std::vector<Request> take_requests() override {
        std::vector<Request> taken;
        std::lock_guard hold(shared_->lock);
        // The swap leaves the queue empty in one step, so a request is handed over exactly once
        // and the lock is held only briefly.
        taken.swap(shared_->requests);
        return taken;
    }

    void announce(const std::string& text) override {
        // An empty text is ignored rather than clearing the last announcement, which stays in the
        // tree.
        if (text.empty()) return;
        announcement_ = text;
        // Works on a copy of the last tree, so words can be told between two publishes. Passing
        // the node's id makes the event go out even when the text is the same as before.
        install(make_snapshot(last_, announcement_), announcement_id);
    }

    IRawElementProviderSimple* root() {
        // The reference is for the caller, who must release it.
        root_->AddRef();
        return static_cast<IRawElementProviderSimple*>(root_);
    }

private:
    // Puts the snapshot in place, lets go of the elements of nodes that left, and tells
    // listening clients what changed.
    void install(std::shared_ptr<const Snapshot> now, std::uint64_t told) {
        std::vector<Element*> gone;
        std::vector<Event> events;
        {
            std::lock_guard hold(shared_->lock);
            // The old snapshot is held here until the comparison is done; replacing it in
            // `shared_` could otherwise free it first.
            const std::shared_ptr<const Snapshot> old = std::exchange(shared_->snapshot, now);
            for (auto it = shared_->elements.begin(); it != shared_->elements.end();) {
                // An element is let go exactly when its id is not in the new tree. One whose node
                // merely moved stays, and finds its new position on its next call.
                if (now->find(it->first) < 0) {
                    gone.push_back(it->second);
                    it = shared_->elements.erase(it);
                } else {
                    ++it;
                }
            }
            // After the sweep, so elements made for the events belong to nodes of the new tree and
            // stay in the map.
            if (shared_->asked.load()) events = changes(shared_, *old, *now, told);
        }
        // Outside the lock, as clients may answer an event by calling the providers at once. They
        // then read the snapshot already put in place.
        for (auto& e : events) raise(e);
        // The map's references, given back outside the lock since the last one deletes the
        // element.
        for (Element* e : gone) e->Release();
    }

    std::shared_ptr<Shared> shared_;
    Element* root_ = nullptr;
    Hook* hook_ = nullptr;
    Tree last_;
    std::string announcement_;
};

// Where the system has no UI Automation: the tree goes nowhere.
class SilentBridge final : public Bridge {
public:
    // With no listeners, no tree and no requests, the window can use this bridge like the other
    // one and needs no check of its own.
    bool listening() const override { return false; }
    void publish(Tree) override {}
    std::vector<Request> take_requests() override { return {}; }
    void announce(const std::string&) override {}
};

}  // namespace

// Never returns null: a missing or dead window, or a system without the UI Automation functions,
// gets the silent bridge.
std::unique_ptr<Bridge> start_bridge(void* native_window, std::function<void()> wake) {
    const HWND window = static_cast<HWND>(native_window);
    if (window == nullptr || !::IsWindow(window) || !uia_calls().loaded()) return std::make_unique<SilentBridge>();
    return std::make_unique<WindowsBridge>(window, std::move(wake));
}

IRawElementProviderSimple* root_provider(Bridge& bridge) {
    // Casting the address gives null for another kind of bridge, where casting the reference would
    // throw. A result that is not null carries a reference the caller must release.
    auto* served = dynamic_cast<WindowsBridge*>(&bridge);
    return served != nullptr ? served->root() : nullptr;
}

std::string masked_text(const std::string& text) {
    std::string masked;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a text of three
    // characters taking 1, 2 and 3 bytes gives "***", not six stars. The number of characters is
    // therefore still told.
    for (const unsigned char c : text)
        if ((c & 0xC0) != 0x80) masked += '*';  // one for each character, not each byte
    return masked;
}

}  // namespace shiftover::platform::access
