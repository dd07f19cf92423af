#pragma once
// UI Automation as the program and its tests reach it. The toolchain's headers declare the
// provider's base interfaces only, so the pattern interfaces, the identifiers and the client
// calls are declared here as the system documents them. uiautomationcore.dll is loaded from
// System32 at run time; where it is missing, every call below is null and the window is
// served to nobody.
#include <windows.h>
#include <ole2.h>
#include <uiautomationclient.h>
#include <uiautomationcore.h>

// From the system's API header, which the toolchain's copy cannot give to C++.
#define UiaRootObjectId (-25)
#define UiaAppendRuntimeId 3
#define UIA_E_ELEMENTNOTENABLED static_cast<HRESULT>(0x80040200L)
#define UIA_E_ELEMENTNOTAVAILABLE static_cast<HRESULT>(0x80040201L)
#define UIA_E_INVALIDOPERATION static_cast<HRESULT>(0x80131509L)
DECLARE_HANDLE(HUIANODE);
DECLARE_HANDLE(HUIAPATTERNOBJECT);

namespace shiftover::platform {

namespace uia {

// Patterns.
constexpr PATTERNID invoke_pattern = 10000;
constexpr PATTERNID value_pattern = 10002;
constexpr PATTERNID range_value_pattern = 10003;
constexpr PATTERNID selection_item_pattern = 10010;
constexpr PATTERNID toggle_pattern = 10015;

// Events.
constexpr EVENTID structure_changed_event = 20002;
constexpr EVENTID focus_changed_event = 20005;
constexpr EVENTID invoked_event = 20009;
constexpr EVENTID live_region_changed_event = 20024;

// Properties the toolchain's headers lack.
constexpr PROPERTYID control_type_property = 30003;
constexpr PROPERTYID full_description_property = 30159;
constexpr PROPERTYID heading_level_property = 30173;
constexpr PROPERTYID range_value_is_read_only_property = 30048;
constexpr PROPERTYID range_value_minimum_property = 30049;
constexpr PROPERTYID range_value_maximum_property = 30050;

// Control types.
constexpr long button_type = 50000;
constexpr long check_box_type = 50002;
constexpr long edit_type = 50004;
constexpr long hyperlink_type = 50005;
constexpr long list_item_type = 50007;
constexpr long list_type = 50008;
constexpr long progress_bar_type = 50012;
constexpr long radio_button_type = 50013;
constexpr long text_type = 50020;
constexpr long group_type = 50026;
constexpr long data_item_type = 50029;
constexpr long window_type = 50032;
constexpr long table_type = 50036;

constexpr long live_polite = 1;
constexpr long heading_level_none = 80050;  // level n is this + n, for 1 to 9

enum ToggleState { toggle_off = 0, toggle_on = 1, toggle_indeterminate = 2 };
enum StructureChangeType { child_added = 0, child_removed = 1, children_invalidated = 2 };

// Client side.
enum TreeScope { scope_element = 1, scope_children = 2, scope_descendants = 4, scope_subtree = 7 };
enum ConditionType { condition_true = 0, condition_false = 1 };
struct Condition {
    ConditionType type = condition_true;
};
struct CacheRequest {
    Condition* view_condition = nullptr;
    TreeScope scope = scope_element;
    PROPERTYID* properties = nullptr;
    int property_count = 0;
    PATTERNID* patterns = nullptr;
    int pattern_count = 0;
    int element_mode = 1;  // full: the nodes can be used afterwards
};

}  // namespace uia

// The pattern interfaces a provider implements, with their identifiers.
constexpr IID iid_invoke_provider = {0x54fcb24b, 0xe18e, 0x47a2, {0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2}};
constexpr IID iid_value_provider = {0xc7935180, 0x6fb3, 0x4201, {0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a}};
constexpr IID iid_toggle_provider = {0x56d00bd0, 0xc4f4, 0x433c, {0xa8, 0x36, 0x1a, 0x52, 0xa5, 0x7e, 0x08, 0x92}};
constexpr IID iid_selection_item_provider = {
    0x2acad808, 0xb2d4, 0x452d, {0xa4, 0x07, 0x91, 0xff, 0x1a, 0xd1, 0x67, 0xb2}};
constexpr IID iid_range_value_provider = {0x36dc7aef, 0x33e6, 0x4691, {0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33}};

// COM objects are deleted by their own Release, never through a base: no virtual destructors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct IInvokeProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};
struct IValueProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* read_only) = 0;
};
struct IToggleProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ToggleState(int* state) = 0;
};
struct ISelectionItemProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Select() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddToSelection() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFromSelection() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSelected(BOOL* selected) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SelectionContainer(IRawElementProviderSimple** container) = 0;
};
struct IRangeValueProvider : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Value(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* read_only) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) = 0;
};
#pragma GCC diagnostic pop

// The calls of uiautomationcore.dll. The provider's events go through `raise_*`, which tests
// replace to see what is told.
struct UiaCalls {
    // The provider's side.
    LRESULT(WINAPI* return_provider)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*) = nullptr;
    HRESULT(WINAPI* host_provider)(HWND, IRawElementProviderSimple**) = nullptr;
    HRESULT(WINAPI* raise_event)(IRawElementProviderSimple*, EVENTID) = nullptr;
    HRESULT(WINAPI* raise_property_changed)(IRawElementProviderSimple*, PROPERTYID, VARIANT, VARIANT) = nullptr;
    HRESULT(WINAPI* raise_structure_changed)(IRawElementProviderSimple*, int, int*, int) = nullptr;
    HRESULT(WINAPI* disconnect_provider)(IRawElementProviderSimple*) = nullptr;
    // A client's side.
    HRESULT(WINAPI* node_from_handle)(HWND, HUIANODE*) = nullptr;
    HRESULT(WINAPI* node_from_provider)(IRawElementProviderSimple*, HUIANODE*) = nullptr;
    BOOL(WINAPI* node_release)(HUIANODE) = nullptr;
    HRESULT(WINAPI* get_property_value)(HUIANODE, PROPERTYID, VARIANT*) = nullptr;
    HRESULT(WINAPI* navigate)(HUIANODE, int, uia::Condition*, uia::CacheRequest*, SAFEARRAY**, BSTR*) = nullptr;
    HRESULT(WINAPI* node_from_variant)(VARIANT*, HUIANODE*) = nullptr;
    HRESULT(WINAPI* get_runtime_id)(HUIANODE, SAFEARRAY**) = nullptr;
    HRESULT(WINAPI* get_pattern_provider)(HUIANODE, PATTERNID, HUIAPATTERNOBJECT*) = nullptr;
    BOOL(WINAPI* pattern_release)(HUIAPATTERNOBJECT) = nullptr;
    HRESULT(WINAPI* invoke)(HUIAPATTERNOBJECT) = nullptr;
    HRESULT(WINAPI* set_value)(HUIAPATTERNOBJECT, LPCWSTR) = nullptr;
    HRESULT(WINAPI* toggle)(HUIAPATTERNOBJECT) = nullptr;

    bool loaded() const { return return_provider != nullptr && host_provider != nullptr; }
};

// The calls in use, loaded once. Replaced only while no bridge exists.
UiaCalls& uia_calls();

}  // namespace shiftover::platform
