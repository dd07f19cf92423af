// The window told to UI Automation, in this process: a bridge on a real window serving a
// hand-made connect page, read through the provider's own interfaces and through UI
// Automation's client calls; what a client asks becomes requests; a page that went away
// answers "not available"; and the events raised for what changed.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access_pages.h"
#include "platform/accessibility.h"
#include "platform/windows/accessibility_provider.h"
#include "platform/windows/uia_calls.h"
#include "platform/windows/win_text.h"
#include "uia_client.h"

namespace {

using namespace shiftover::platform::access;
using shiftover::platform::IInvokeProvider;
using shiftover::platform::IRangeValueProvider;
using shiftover::platform::ISelectionItemProvider;
using shiftover::platform::IToggleProvider;
using shiftover::platform::IValueProvider;
using shiftover::platform::uia_calls;
namespace uia = shiftover::platform::uia;
namespace ids = shiftover::testing::page_ids;

// A COM reference the test holds, released when dropped.
template <class T>
struct Ref {
    // The one reference this object owns, or null when it holds nothing. Copying is deleted
    // because two holders of one pointer would release it twice.
    T* p = nullptr;
    Ref() = default;
    // Takes over a reference the caller already has and adds none of its own, so a pointer that is
    // only borrowed must not be passed here.
    explicit Ref(T* held) : p(held) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // The reference moves across without AddRef or Release, and the source is left null so that
    // its destructor releases nothing.
    Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        // Without this check a move onto itself would release the object first and then keep a
        // pointer to it.
        if (this != &o) {
            reset();
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }
    // Gives up the reference early. A second call finds null and does nothing, which is why a test
    // may reset a member that TearDown resets again.
    void reset() {
        if (p != nullptr) p->Release();
        p = nullptr;
    }
    // There is no null check here, so a Ref that may be empty has to be tested with ASSERT_TRUE
    // before it is used.
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Asks a COM object for another of its interfaces. QueryInterface adds a reference when it
// succeeds, and the returned Ref adopts it; a null source or a refusal gives an empty Ref. The iid
// must be that of T, since the cast from void* checks nothing.
template <class T>
Ref<T> query(IUnknown* from, const IID& iid) {
    void* out = nullptr;
    if (from == nullptr || FAILED(from->QueryInterface(iid, &out))) return {};
    return Ref<T>(static_cast<T*>(out));
}

// Takes the length from SysStringLen and not from the terminator, so a null inside the string
// would show up in a comparison. Anything but a non-null BSTR gives a marker text, which fails the
// comparison readably.
std::string text_of(const VARIANT& v) {
    if (v.vt != VT_BSTR || v.bstrVal == nullptr) return "<not text>";
    return shiftover::platform::utf8_from_wide(std::wstring_view(v.bstrVal, ::SysStringLen(v.bstrVal)));
}

// A property as text, for comparing: strings as they are, numbers and truth as words.
std::string property_text(IRawElementProviderSimple* e, PROPERTYID id) {
    // The variant starts out empty, so clearing it at the end is valid whichever branch ran, and
    // clearing frees a string the provider allocated.
    VARIANT v;
    ::VariantInit(&v);
    const HRESULT hr = e->GetPropertyValue(id, &v);
    std::string out;
    // A failed call and a property left empty get different words, so a test can tell "failed"
    // from "none". A type not listed is reported by its number; for example, a real 40 would read
    // "40.000000".
    if (FAILED(hr))
        out = "failed";
    else if (v.vt == VT_EMPTY)
        out = "none";
    else if (v.vt == VT_BSTR)
        out = text_of(v);
    else if (v.vt == VT_BOOL)
        out = v.boolVal ? "true" : "false";
    else if (v.vt == VT_I4)
        out = std::to_string(v.lVal);
    else if (v.vt == VT_R8)
        out = std::to_string(v.dblVal);
    else
        out = "type " + std::to_string(v.vt);
    ::VariantClear(&v);
    // The text was copied out before the variant was cleared, so it does not point into the freed
    // string.
    return out;
}

// A window of the test's own with a bridge serving the connect page.
class Served : public ::testing::Test {
protected:
    // Makes the window first, then the bridge on it, then publishes a page, and only then takes
    // the root. A failed ASSERT leaves the later members null; gtest then skips the test body but
    // still runs TearDown.
    void SetUp() override {
        ASSERT_TRUE(uia_calls().loaded()) << "uiautomationcore.dll cannot be loaded";
        window = shiftover::testing::make_test_window(L"Shiftover accessibility test", false);
        ASSERT_NE(window, nullptr);
        // The callback captures the fixture, so the bridge has to be gone before the fixture is;
        // TearDown sees to that.
        bridge = start_bridge(window, [this] { ++wakes; });
        bridge->publish(shiftover::testing::connect_page());
        // The Ref adopts the pointer from root_provider, so the fixture releases it once and takes
        // no further reference.
        root = Ref<IRawElementProviderSimple>(root_provider(*bridge));
        ASSERT_TRUE(root);
    }
    // Undoes SetUp backwards: the provider reference, then the bridge, then the window the bridge
    // was started on. The window may be null if SetUp stopped early.
    void TearDown() override {
        root.reset();
        bridge.reset();
        if (window != nullptr) ::DestroyWindow(window);
    }

    // The fragment of the root's children with that name.
    Ref<IRawElementProviderSimple> child_named(const std::string& name) {
        // Navigation belongs to the fragment interface while properties are read from the simple
        // one, so the walk goes back and forth between the two for each child.
        auto fragment = query<IRawElementProviderFragment>(root.p, IID_IRawElementProviderFragment);
        IRawElementProviderFragment* at = nullptr;
        fragment->Navigate(NavigateDirection_FirstChild, &at);
        while (at != nullptr) {
            auto simple = query<IRawElementProviderSimple>(at, IID_IRawElementProviderSimple);
            IRawElementProviderFragment* next = nullptr;
            // The next sibling is fetched before this one is released, as the walk needs the
            // current object to get there.
            at->Navigate(NavigateDirection_NextSibling, &next);
            at->Release();
            if (property_text(simple.p, UIA_NamePropertyId) == name) {
                // The sibling already fetched carries a reference of its own, which would leak if
                // the search returned without releasing it.
                if (next != nullptr) next->Release();
                return simple;
            }
            at = next;
        }
        // No child has that name. The comparison is of whole names, so "Connect" does not stop at
        // the heading "Connect to ZARVO", which comes earlier among the children.
        return {};
    }

    HWND window = nullptr;
    std::unique_ptr<Bridge> bridge;
    Ref<IRawElementProviderSimple> root;
    // Counts the calls of the bridge's wake callback. It is atomic, so the count holds whichever
    // thread the callback runs on.
    std::atomic<int> wakes{0};
};

// Walks the children in both directions and compares each with a table in the page's order, then
// checks the window's own provider and that a control keeps one provider object.
TEST_F(Served, EachControlIsToldWithItsTypeNameAndStates) {
    struct Expected {
        std::string name;
        long type;
        std::string enabled, focusable, focused, password, heading;
    };
    // Levels are counted up from "none", so the heading in the first row expects none + 1, and the
    // other rows expect none itself.
    const std::string none_heading = std::to_string(uia::heading_level_none);
    const std::vector<Expected> expected = {
        {"Connect to ZARVO", uia::text_type, "true", "false", "false", "false",
         std::to_string(uia::heading_level_none + 1)},
        {"ZARVO address", uia::edit_type, "true", "true", "true", "false", none_heading},
        {"Proxy password", uia::edit_type, "true", "true", "false", "true", none_heading},
        {"Remember the address", uia::check_box_type, "true", "true", "false", "false", none_heading},
        {"Connect", uia::button_type, "true", "true", "false", "false", none_heading},
        {"Checking the address", uia::progress_bar_type, "true", "false", "false", "false", none_heading},
        {"Send the report", uia::button_type, "false", "true", "false", "false", none_heading},
        {"Direct", uia::radio_button_type, "true", "true", "false", "false", none_heading},
        {"Through a proxy", uia::radio_button_type, "true", "true", "false", "false", none_heading},
    };
    // Forwards through next siblings, and back from the last child through previous ones.
    auto fragment = query<IRawElementProviderFragment>(root.p, IID_IRawElementProviderFragment);
    ASSERT_TRUE(fragment);
    std::vector<std::string> forwards, backwards;
    IRawElementProviderFragment* at = nullptr;
    ASSERT_EQ(fragment->Navigate(NavigateDirection_FirstChild, &at), S_OK);
    // The loop runs until there are no more siblings, not to the end of the table. A surplus child
    // is still put in the list of names, and the size comparison below then fails instead of an
    // index running past the table.
    for (std::size_t i = 0; at != nullptr; ++i) {
        auto e = query<IRawElementProviderSimple>(at, IID_IRawElementProviderSimple);
        const std::string name = property_text(e.p, UIA_NamePropertyId);
        forwards.push_back(name);
        if (i < expected.size()) {
            const Expected& x = expected[i];
            EXPECT_EQ(name, x.name);
            EXPECT_EQ(property_text(e.p, uia::control_type_property), std::to_string(x.type)) << x.name;
            EXPECT_EQ(property_text(e.p, UIA_IsEnabledPropertyId), x.enabled) << x.name;
            EXPECT_EQ(property_text(e.p, UIA_IsKeyboardFocusablePropertyId), x.focusable) << x.name;
            EXPECT_EQ(property_text(e.p, UIA_HasKeyboardFocusPropertyId), x.focused) << x.name;
            EXPECT_EQ(property_text(e.p, UIA_IsPasswordPropertyId), x.password) << x.name;
            EXPECT_EQ(property_text(e.p, uia::heading_level_property), x.heading) << x.name;
        }
        // Each child's parent is the window, and its fragment root the window's provider.
        IRawElementProviderFragment* parent = nullptr;
        EXPECT_EQ(at->Navigate(NavigateDirection_Parent, &parent), S_OK);
        // Both pointers come from the same interface, so equal addresses mean that the parent is
        // the very object the walk started from.
        EXPECT_EQ(static_cast<IUnknown*>(parent), static_cast<IUnknown*>(fragment.p)) << name;
        if (parent != nullptr) parent->Release();
        IRawElementProviderFragment* next = nullptr;
        at->Navigate(NavigateDirection_NextSibling, &next);
        at->Release();
        at = next;
    }
    // The forward walk ended with a null pointer, so nothing is held here that this call would
    // overwrite.
    ASSERT_EQ(fragment->Navigate(NavigateDirection_LastChild, &at), S_OK);
    while (at != nullptr) {
        auto e = query<IRawElementProviderSimple>(at, IID_IRawElementProviderSimple);
        // Inserting at the front turns the backward walk round, so that the two lists can be
        // compared directly.
        backwards.insert(backwards.begin(), property_text(e.p, UIA_NamePropertyId));
        IRawElementProviderFragment* previous = nullptr;
        at->Navigate(NavigateDirection_PreviousSibling, &previous);
        at->Release();
        at = previous;
    }
    // The size is compared with the table as well, because two walks that both missed the same
    // child would still agree with each other.
    EXPECT_EQ(forwards.size(), expected.size());
    EXPECT_EQ(backwards, forwards);

    // The window itself, hosted by its HWND.
    EXPECT_EQ(property_text(root.p, uia::control_type_property), std::to_string(uia::window_type));
    EXPECT_EQ(property_text(root.p, UIA_NamePropertyId), "Tallowick Shiftover");
    IRawElementProviderSimple* host = nullptr;
    EXPECT_EQ(root->get_HostRawElementProvider(&host), S_OK);
    EXPECT_NE(host, nullptr);
    if (host != nullptr) host->Release();

    // The same control is the same object however it is reached.
    auto first = child_named("Connect");
    auto second = child_named("Connect");
    // Both references are held at the same time, so equal addresses cannot come from one object
    // being freed and another made in its place.
    EXPECT_EQ(first.p, second.p);
    // The automation id is the control's number on the page, written in decimal.
    EXPECT_EQ(property_text(first.p, UIA_AutomationIdPropertyId), std::to_string(ids::connect));
}

// Reads values in two ways, through GetPropertyValue and through the pattern interfaces, because a
// client may use either and both have to agree. For the password both must give the marks and not
// the words.
TEST_F(Served, ValuesAreToldAndAPasswordOnlyAsTheWindowShowsIt) {
    auto address = child_named("ZARVO address");
    auto password = child_named("Proxy password");
    auto remember = child_named("Remember the address");
    auto progress = child_named("Checking the address");
    auto direct = child_named("Direct");
    auto proxy = child_named("Through a proxy");
    ASSERT_TRUE(address && password && remember && progress && direct && proxy);

    auto value = query<IValueProvider>(address.p, shiftover::platform::iid_value_provider);
    BSTR text = nullptr;
    ASSERT_EQ(value->get_Value(&text), S_OK);
    EXPECT_EQ(shiftover::platform::utf8_from_wide(text), "https://zarvo.example");
    ::SysFreeString(text);
    EXPECT_EQ(property_text(address.p, UIA_ValueValuePropertyId), "https://zarvo.example");

    // The password's six characters (one of them two bytes) as six marks, by either way in.
    auto secret = query<IValueProvider>(password.p, shiftover::platform::iid_value_provider);
    // The string from the address was freed above, so the variable can be written again; each
    // string handed out by get_Value is freed by the caller.
    ASSERT_EQ(secret->get_Value(&text), S_OK);
    EXPECT_EQ(shiftover::platform::utf8_from_wide(text), "******");
    ::SysFreeString(text);
    EXPECT_EQ(property_text(password.p, UIA_ValueValuePropertyId), "******");

    EXPECT_EQ(property_text(remember.p, UIA_ToggleToggleStatePropertyId), std::to_string(uia::toggle_on));
    auto toggle = query<IToggleProvider>(remember.p, shiftover::platform::iid_toggle_provider);
    // Starts at a value that is not the expected one, so a call that returned S_OK without writing
    // its result would be noticed.
    int state = -1;
    EXPECT_EQ(toggle->get_ToggleState(&state), S_OK);
    EXPECT_EQ(state, uia::toggle_on);

    EXPECT_EQ(property_text(direct.p, UIA_SelectionItemIsSelectedPropertyId), "true");
    EXPECT_EQ(property_text(proxy.p, UIA_SelectionItemIsSelectedPropertyId), "false");

    auto range = query<IRangeValueProvider>(progress.p, shiftover::platform::iid_range_value_provider);
    // The starting values differ from the expected 40, 0, 100 and read-only, again so that an
    // unwritten result fails.
    double now = 0, low = -1, high = 0;
    BOOL read_only = FALSE;
    EXPECT_EQ(range->get_Value(&now), S_OK);
    EXPECT_EQ(range->get_Minimum(&low), S_OK);
    EXPECT_EQ(range->get_Maximum(&high), S_OK);
    EXPECT_EQ(range->get_IsReadOnly(&read_only), S_OK);
    // Comparing doubles exactly is sound here, since 40, 0 and 100 are whole numbers a double
    // holds without rounding.
    EXPECT_EQ(now, 40.0);
    EXPECT_EQ(low, 0.0);
    EXPECT_EQ(high, 100.0);
    EXPECT_TRUE(read_only);
    // The progress bar is read-only, so setting it is refused. The line after reads "40 %", which
    // shows that the refused 90 left the value as it was.
    EXPECT_EQ(range->SetValue(90.0), static_cast<HRESULT>(UIA_E_INVALIDOPERATION));
    EXPECT_EQ(property_text(progress.p, UIA_ValueValuePropertyId), "40 %");
}

// Asks every control in the table for all five patterns, the ones it should lack included. The
// progress bar is the row with two: a value, for its text, and a range, for its number.
TEST_F(Served, PatternsAreOfferedOnlyWhereTheControlHasThem) {
    struct Case {
        std::string name;
        bool invoke, value, toggle, selection, range;
    };
    const std::vector<Case> cases = {
        {"Connect to ZARVO", false, false, false, false, false},
        {"ZARVO address", false, true, false, false, false},
        {"Proxy password", false, true, false, false, false},
        {"Remember the address", false, false, true, false, false},
        {"Connect", true, false, false, false, false},
        {"Checking the address", false, true, false, false, true},
        {"Direct", false, false, false, true, false},
    };
    for (const auto& c : cases) {
        auto e = child_named(c.name);
        ASSERT_TRUE(e) << c.name;
        const std::vector<std::pair<PATTERNID, bool>> patterns = {{uia::invoke_pattern, c.invoke},
                                                                  {uia::value_pattern, c.value},
                                                                  {uia::toggle_pattern, c.toggle},
                                                                  {uia::selection_item_pattern, c.selection},
                                                                  {uia::range_value_pattern, c.range}};
        for (const auto& [pattern, offered] : patterns) {
            IUnknown* p = nullptr;
            // A pattern the control lacks is not an error: the call still answers S_OK, and the
            // null pointer is what says no.
            EXPECT_EQ(e->GetPatternProvider(pattern, &p), S_OK) << c.name;
            EXPECT_EQ(p != nullptr, offered) << c.name << " pattern " << pattern;
            if (p != nullptr) p->Release();
        }
    }
}

// Calls the providers as a client would and checks that nothing is carried out on the spot: each
// accepted call becomes one request, kept in the order of the calls until the window takes them.
TEST_F(Served, WhatAClientAsksIsQueuedForTheNextFrameAndWakesTheWindow) {
    auto connect = child_named("Connect");
    auto address = child_named("ZARVO address");
    auto remember = child_named("Remember the address");
    auto proxy = child_named("Through a proxy");
    auto report = child_named("Send the report");
    ASSERT_TRUE(connect && address && remember && proxy && report);

    // The temporary Ref from query lives until the end of the whole statement, so the interface is
    // still held while Invoke runs.
    EXPECT_EQ(query<IInvokeProvider>(connect.p, shiftover::platform::iid_invoke_provider)->Invoke(), S_OK);
    // The typed text ends in a character outside ASCII to check the conversion: the single wide
    // unit 00E9 has to arrive in the request as the two UTF-8 bytes C3 A9.
    const std::wstring typed = L"https://zarvo.example/caf\u00e9";
    EXPECT_EQ(query<IValueProvider>(address.p, shiftover::platform::iid_value_provider)->SetValue(typed.c_str()), S_OK);
    EXPECT_EQ(query<IToggleProvider>(remember.p, shiftover::platform::iid_toggle_provider)->Toggle(), S_OK);
    EXPECT_EQ(query<ISelectionItemProvider>(proxy.p, shiftover::platform::iid_selection_item_provider)->Select(), S_OK);
    auto fragment = query<IRawElementProviderFragment>(address.p, IID_IRawElementProviderFragment);
    EXPECT_EQ(fragment->SetFocus(), S_OK);
    // A control that cannot be used now refuses, and nothing is queued for it.
    EXPECT_EQ(query<IInvokeProvider>(report.p, shiftover::platform::iid_invoke_provider)->Invoke(),
              static_cast<HRESULT>(UIA_E_ELEMENTNOTENABLED));

    // Only setting text carries words along; the other actions have an empty string. The address
    // appears twice, once for its text and once for the focus, as requests for one control are not
    // merged.
    const std::vector<Request> expected = {
        {ids::connect, Action::press, ""},   {ids::address, Action::set_text, "https://zarvo.example/caf\xc3\xa9"},
        {ids::remember, Action::toggle, ""}, {ids::proxy, Action::select, ""},
        {ids::address, Action::focus, ""},
    };
    EXPECT_EQ(bridge->take_requests(), expected);
    // Taking the requests empties the queue, so the same press is not carried out again on the
    // next frame.
    EXPECT_TRUE(bridge->take_requests().empty());
    // Five calls were accepted and each woke the window once; the refused sixth did not. The root
    // was taken directly and not through a window message, so no wake for a first client is
    // counted in.
    EXPECT_EQ(wakes.load(), 5);
}

// Checks the two ways a client finds a control without walking the page: by the focus and by a
// point on the screen.
TEST_F(Served, FocusAndPointFindTheirControls) {
    auto fragment_root = query<IRawElementProviderFragmentRoot>(root.p, IID_IRawElementProviderFragmentRoot);
    ASSERT_TRUE(fragment_root);
    IRawElementProviderFragment* found = nullptr;
    ASSERT_EQ(fragment_root->GetFocus(&found), S_OK);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(
        property_text(query<IRawElementProviderSimple>(found, IID_IRawElementProviderSimple).p, UIA_NamePropertyId),
        "ZARVO address");
    found->Release();

    auto connect = child_named("Connect");
    UiaRect where{};
    query<IRawElementProviderFragment>(connect.p, IID_IRawElementProviderFragment)->get_BoundingRectangle(&where);
    EXPECT_GT(where.width, 0);
    // Cleared because it still points at the object released above, and the check for null would
    // otherwise pass on that old address.
    found = nullptr;
    // The point lies five units inside the button's own corner, taken from the rectangle it just
    // reported, so the test does not depend on where the window was placed.
    ASSERT_EQ(fragment_root->ElementProviderFromPoint(where.left + 5, where.top + 5, &found), S_OK);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(
        property_text(query<IRawElementProviderSimple>(found, IID_IRawElementProviderSimple).p, UIA_NamePropertyId),
        "Connect");
    found->Release();
}

// Holds providers across a change of page and then past the end of the bridge. In both cases the
// objects stay valid to call, but their calls answer with an error code and leave their results
// empty.
TEST_F(Served, ControlsOfAPageThatWentAwayAnswerNotAvailable) {
    auto connect = child_named("Connect");
    auto heading = child_named("Connect to ZARVO");
    ASSERT_TRUE(connect && heading);
    // The interfaces are taken before the page changes, so what is tested below is the calls on
    // interfaces a client already held, not whether it could still get them.
    auto invoke = query<IInvokeProvider>(connect.p, shiftover::platform::iid_invoke_provider);
    auto fragment = query<IRawElementProviderFragment>(connect.p, IID_IRawElementProviderFragment);

    bridge->publish(shiftover::testing::lists_page());
    const auto gone = static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE);
    VARIANT v;
    ::VariantInit(&v);
    EXPECT_EQ(connect->GetPropertyValue(UIA_NamePropertyId, &v), gone);
    // The variant is still empty after the failed call, so it can be used again further down
    // without being cleared.
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(invoke->Invoke(), gone);
    IRawElementProviderFragment* next = nullptr;
    EXPECT_EQ(fragment->Navigate(NavigateDirection_NextSibling, &next), gone);
    EXPECT_EQ(next, nullptr);
    SAFEARRAY* runtime = nullptr;
    EXPECT_EQ(fragment->GetRuntimeId(&runtime), gone);
    IUnknown* pattern = nullptr;
    EXPECT_EQ(heading->GetPatternProvider(uia::value_pattern, &pattern), gone);
    // The Invoke that was refused must not have left a press behind, or the new page would receive
    // a request meant for the old one.
    EXPECT_TRUE(bridge->take_requests().empty());
    // The new page is there.
    EXPECT_TRUE(child_named("Add the lists"));

    // The bridge itself goes while a client still holds the window and a control.
    auto message = child_named("Connected to ZARVO");
    ASSERT_TRUE(message);
    // A second reference to the root, held apart from the fixture's, stands for a client that has
    // not let go when the bridge ends.
    Ref<IRawElementProviderSimple> held_root(root_provider(*bridge));
    root.reset();
    // TearDown resets the bridge again and finds it empty. The window outlives this test's
    // references, as the locals are released before TearDown runs.
    bridge.reset();
    EXPECT_EQ(held_root->GetPropertyValue(UIA_NamePropertyId, &v), gone);
    EXPECT_EQ(message->GetPropertyValue(UIA_NamePropertyId, &v), gone);
    IRawElementProviderFragmentRoot* fragment_root = nullptr;
    EXPECT_EQ(query<IRawElementProviderFragment>(message.p, IID_IRawElementProviderFragment)
                  ->get_FragmentRoot(&fragment_root),
              gone);
    // Held objects are released after their bridge (the Ref's), without a crash.
}

// Several clients read at once, on threads of their own, while the window turns from page to
// page: every answer is either the control's or "not available", and nothing is left over.
TEST_F(Served, ManyClientsReadWhileThePagesChange) {
    std::vector<Ref<IRawElementProviderSimple>> held;
    for (const char* name : {"Connect", "ZARVO address", "Proxy password", "Remember the address"})
        held.push_back(child_named(name));
    // The threads only count wrong answers, and the count is compared after they have been joined,
    // so all the checking is done on the test's own thread.
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        // The thread's number is captured by value because the loop changes it. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go away.
        clients.emplace_back([&, c] {
            ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // Each client reads at least 100 times even if the pages are done sooner: finished at
            // its 5th round it goes on to 100, finished at its 5000th it stops at the next check.
            for (int i = 0; !done || i < 100; ++i) {  // reading all the while the pages change
                // The clients start on different controls and move round the four: client 1 reads
                // the second control in round 0 and the first again in round 3. The pointer is
                // borrowed, as the list keeps the reference until after the join.
                IRawElementProviderSimple* e = held[static_cast<std::size_t>((c + i) % held.size())].p;
                VARIANT v;
                ::VariantInit(&v);
                const HRESULT hr = e->GetPropertyValue(UIA_NamePropertyId, &v);
                if (hr != S_OK && hr != static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE)) ++wrong;
                ::VariantClear(&v);
                IRawElementProviderFragment* f = nullptr;
                e->QueryInterface(IID_IRawElementProviderFragment, reinterpret_cast<void**>(&f));
                IRawElementProviderFragment* next = nullptr;
                const HRESULT nav = f->Navigate(NavigateDirection_NextSibling, &next);
                // Having no next sibling is still S_OK with a null pointer, hence the separate
                // check before the release.
                if (nav != S_OK && nav != static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE)) ++wrong;
                if (next != nullptr) next->Release();
                f->Release();
            }
            ::CoUninitialize();
        });
    }
    // Even rounds show the lists page, on which the held controls are gone, and odd rounds the
    // connect page, on which they are back. The last round is 399, so the loop ends on the connect
    // page.
    for (int i = 0; i < 400; ++i)
        bridge->publish(i % 2 == 0 ? shiftover::testing::lists_page() : shiftover::testing::connect_page());
    // Must be set before the join, since the clients keep reading for as long as it is false.
    done = true;
    for (auto& t : clients) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // The connect page is shown again: the held controls answer as themselves.
    bridge->publish(shiftover::testing::connect_page());
    // The provider held since before the 400 changes answers again by its name, so going away is a
    // state of the page and not a lasting end of the object.
    EXPECT_EQ(property_text(held[0].p, UIA_NamePropertyId), "Connect");
}

// The events raised, as "what source detail".
std::vector<std::string>* recorded = nullptr;

// The name is read from the source while the event is being raised, so it is the name a client
// would get if it asked at that moment.
std::string name_of(IRawElementProviderSimple* source) { return property_text(source, UIA_NamePropertyId); }

// Stands in for the system's call in the table of UI Automation calls. These are plain functions
// with no context argument, so they reach the running test's list through a global pointer, which
// must be set before an event can be raised.
HRESULT WINAPI record_event(IRawElementProviderSimple* source, EVENTID id) {
    recorded->push_back("event " + std::to_string(id) + " " + name_of(source));
    return S_OK;
}
HRESULT WINAPI record_property(IRawElementProviderSimple* source, PROPERTYID id, VARIANT before, VARIANT after) {
    std::string detail = "property " + std::to_string(id) + " " + name_of(source);
    // The type of the old value decides how the change is written: words in quotes, as in
    // 'Connect'->'Connect again', and whole numbers bare, as in 1->0. Other types are recorded
    // without their values.
    if (before.vt == VT_BSTR) detail += " '" + text_of(before) + "'->'" + text_of(after) + "'";
    if (before.vt == VT_I4) detail += " " + std::to_string(before.lVal) + "->" + std::to_string(after.lVal);
    recorded->push_back(detail);
    return S_OK;
}
// The runtime id and its length are left out of the record, so the expected texts need only the
// type of change and the source's name.
HRESULT WINAPI record_structure(IRawElementProviderSimple* source, int type, int*, int) {
    recorded->push_back("structure " + std::to_string(type) + " " + name_of(source));
    return S_OK;
}

// The same window and bridge, with the calls that raise events replaced by recorders. The table of
// calls is shared by the whole process, so it has to be put back afterwards or later tests would
// raise their events into a list that is gone.
class Told : public Served {
protected:
    void SetUp() override {
        // Copied by value before anything is replaced, because uia_calls gives access to the live
        // table itself.
        saved = uia_calls();
        uia_calls().raise_event = record_event;
        uia_calls().raise_property_changed = record_property;
        uia_calls().raise_structure_changed = record_structure;
        // Set before the fixture publishes its first page, so a recorder called from then on has a
        // list to write to.
        recorded = &events;
        Served::SetUp();
    }
    void TearDown() override {
        // The bridge is taken down while the recorders and their list are still in place, so an
        // event raised on the way out is recorded and does not reach a null pointer.
        Served::TearDown();
        uia_calls() = saved;
        recorded = nullptr;
    }
    // A client asks the window for its root, as UI Automation does.
    void client_asks() { ::SendMessageW(window, WM_GETOBJECT, 0, static_cast<LPARAM>(UiaRootObjectId)); }

    shiftover::platform::UiaCalls saved;
    std::vector<std::string> events;
};

// Checks that the bridge stays quiet while nobody reads the window: publishing a changed page
// raises no event and wakes nothing until the window has been asked for its root.
TEST_F(Told, NothingIsToldUntilAClientAsksForTheWindow) {
    EXPECT_FALSE(bridge->listening());
    Tree changed = shiftover::testing::connect_page();
    // Moves the focus to the "Connect" button, a change that does raise an event once a client is
    // there, so the empty list below means something.
    changed.focus = 5;
    bridge->publish(changed);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(wakes.load(), 0);

    client_asks();
    EXPECT_TRUE(bridge->listening());
    // The first request wakes the window, while the publish before it did not.
    EXPECT_EQ(wakes.load(), 1);
    client_asks();
    EXPECT_EQ(wakes.load(), 1);  // woken for the first client only
}

// Publishes one change at a time and compares the complete list of events, so an event too many
// fails just as a missing one does. The password goes from six marks to seven, as its accented
// letter counts once though it takes two bytes.
TEST_F(Told, ChangesAreToldAsEvents) {
    client_asks();
    const std::string name = std::to_string(UIA_NamePropertyId);
    const std::string value = std::to_string(UIA_ValueValuePropertyId);
    const std::string toggle = std::to_string(UIA_ToggleToggleStatePropertyId);
    const std::string focus = std::to_string(uia::focus_changed_event);
    const std::string live = std::to_string(uia::live_region_changed_event);
    const std::string invalidated = std::to_string(uia::children_invalidated);
    struct Case {
        const char* what;
        std::function<void(Tree&)> change;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"the same tree again", [](Tree&) {}, {}},
        {"Tab to the button", [](Tree& t) { t.focus = 5; }, {"event " + focus + " Connect"}},
        {"a check box cleared",
         [](Tree& t) { t.nodes[4].states &= ~State::checked; },
         {"property " + toggle + " Remember the address 1->0"}},
        {"a label changed",
         [](Tree& t) { t.nodes[5].name = "Connect again"; },
         {"property " + name + " Connect again 'Connect'->'Connect again'"}},
        {"typed into a field",
         [](Tree& t) { t.nodes[2].value = "https://zarvo.example/x"; },
         {"property " + value + " ZARVO address 'https://zarvo.example'->'https://zarvo.example/x'"}},
        {"a password typed, told masked",
         [](Tree& t) { t.nodes[3].value = "s3cr\xc3\xa9t!"; },
         {"property " + value + " Proxy password '******'->'*******'"}},
        {"a control went away",
         [](Tree& t) {
             // The root's list of children and the array of nodes both lose their last entry, so
             // the root does not go on naming a node that is no longer there.
             t.nodes[0].children.pop_back();
             t.nodes.pop_back();
         },
         {"structure " + invalidated + " Tallowick Shiftover"}},
    };
    for (const auto& c : cases) {
        // Goes back to the unchanged page, so that each case starts from the same state and not
        // from the one before.
        bridge->publish(shiftover::testing::connect_page());
        // Going back is itself a change and may raise events, such as the label turning from
        // "Connect again" to "Connect"; those are dropped before the case begins.
        events.clear();
        Tree changed = shiftover::testing::connect_page();
        c.change(changed);
        bridge->publish(changed);
        EXPECT_EQ(events, c.events) << c.what;
    }
}

// Separates two things: a live message on the page, whose changes raise no live event of their
// own, and an announcement, which raises one each time it is made.
TEST_F(Told, LiveMessagesAndAnnouncementsAreToldPolitely) {
    client_asks();
    const std::string live = std::to_string(uia::live_region_changed_event);
    const std::string invalidated = std::to_string(uia::children_invalidated);

    // A page whose live message appears, and whose words then change: the message is a polite
    // live region, but its words are told only through the window's paced announcements.
    bridge->publish(shiftover::testing::lists_page());
    auto message = child_named("Connected to ZARVO");
    ASSERT_TRUE(message);
    EXPECT_EQ(property_text(message.p, UIA_LiveSettingPropertyId), std::to_string(uia::live_polite));
    Tree changed = shiftover::testing::lists_page();
    changed.nodes[2].name = "150 brought over (6.8 MB)";
    bridge->publish(changed);
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the text begins with the live event. The list was not cleared before, so the message's first
    // appearance is covered as well as its change of words.
    for (const auto& e : events) EXPECT_EQ(e.rfind("event " + live, 0), std::string::npos) << e;

    // An announcement, and the same one again: each is told.
    events.clear();
    bridge->announce("3 files could not be read");
    // The first announcement adds an element to the window, so a structure event follows the live
    // one.
    EXPECT_EQ(events, (std::vector<std::string>{"event " + live + " 3 files could not be read",
                                                "structure " + invalidated + " Tallowick Shiftover"}));
    events.clear();
    bridge->announce("3 files could not be read");
    // The element is there already the second time, so only the live event is raised. It is raised
    // although the words are the same, since a repeated message has to be heard again.
    EXPECT_EQ(events, (std::vector<std::string>{"event " + live + " 3 files could not be read"}));
    auto told = child_named("3 files could not be read");
    ASSERT_TRUE(told);
    EXPECT_EQ(property_text(told.p, UIA_LiveSettingPropertyId), std::to_string(uia::live_polite));
    // An announcement can be read but not pressed. It answers "invalid operation", unlike the
    // disabled button, which answers that it is not enabled.
    EXPECT_EQ(query<IInvokeProvider>(told.p, shiftover::platform::iid_invoke_provider)->Invoke(),
              static_cast<HRESULT>(UIA_E_INVALIDOPERATION));
}

// Through UI Automation's client calls, in this process: what a screen reader does.
TEST_F(Served, AClientReadsAndDrivesTheWindow) {
    using namespace shiftover::testing;
    UiaNode window_node;
    UiaAnswer answer = node_from_window(window, window_node);
    ASSERT_TRUE(answer.ok() && window_node) << answer.text();
    // The client's own call reached the window and made the bridge listen, with no message sent by
    // the test itself.
    EXPECT_TRUE(bridge->listening());

    ReadNode tree;
    answer = read_tree(window_node, 3, tree);
    ASSERT_TRUE(answer.ok()) << answer.text();
    EXPECT_TRUE(tree_holds(tree, uia::text_type, "Connect to ZARVO"));
    EXPECT_TRUE(tree_holds(tree, uia::edit_type, "ZARVO address"));
    EXPECT_TRUE(tree_holds(tree, uia::edit_type, "Proxy password"));
    EXPECT_TRUE(tree_holds(tree, uia::check_box_type, "Remember the address"));
    EXPECT_TRUE(tree_holds(tree, uia::button_type, "Connect"));
    EXPECT_TRUE(tree_holds(tree, uia::progress_bar_type, "Checking the address"));

    UiaNode password;
    answer = find_node(window_node, uia::edit_type, "Proxy password", password);
    ASSERT_TRUE(answer.ok() && password) << answer.text();
    bool is_password = false;
    answer = bool_property(password, UIA_IsPasswordPropertyId, is_password);
    EXPECT_TRUE(answer.ok() && is_password) << answer.text();
    // A pattern's property through the client calls; where the system does not give pattern
    // properties to clients (Wine answers E_NOTIMPL), through the provider's own interface.
    std::string shown;
    answer = text_property(password, UIA_ValueValuePropertyId, shown);
    // Only E_NOTIMPL leads to the other way of reading. Any other error goes to the second branch
    // and fails there, so a real fault is not taken for a missing feature.
    if (answer.result == E_NOTIMPL) {
        std::cout << "note: " << answer.text() << "; the value is read through IValueProvider instead\n";
        auto value = query<IValueProvider>(child_named("Proxy password").p, shiftover::platform::iid_value_provider);
        BSTR text = nullptr;
        ASSERT_EQ(value->get_Value(&text), S_OK);
        shown = shiftover::platform::utf8_from_wide(text);
        ::SysFreeString(text);
    } else {
        EXPECT_TRUE(answer.ok()) << answer.text();
    }
    // Whichever way the value was read, a client sees only the marks.
    EXPECT_EQ(shown, "******");

    UiaNode connect;
    answer = find_node(window_node, uia::button_type, "Connect", connect);
    ASSERT_TRUE(answer.ok() && connect) << answer.text();

    // A node held across a change of page no longer answers as the button. The provider says
    // UIA_E_ELEMENTNOTAVAILABLE; Windows hands that to the client, Wine a value that is no text.
    bridge->publish(lists_page());
    std::string name;
    answer = text_property(connect, UIA_NamePropertyId, name);
    EXPECT_FALSE(answer.ok()) << "the old button still answers '" << name << "'";
    // A different error is noted in the output and does not fail the test, since the systems
    // differ in how they report the lost button.
    if (answer.result != static_cast<HRESULT>(UIA_E_ELEMENTNOTAVAILABLE))
        std::cout << "note: the old button's name: " << answer.text() << "\n";
    UiaNode after;
    answer = navigate(connect, NavigateDirection_NextSibling, after);
    // Either an error or a success without a node is accepted; what must not happen is that the
    // old button leads on to a control.
    EXPECT_FALSE(answer.ok() && after) << "the old button still has a neighbour";
    // The window's own node reads the new page.
    ReadNode now;
    // The window's node was obtained before the page changed and is used again without being
    // looked up anew, so a client can keep it from page to page.
    answer = read_tree(window_node, 2, now);
    ASSERT_TRUE(answer.ok()) << answer.text();
    EXPECT_TRUE(tree_holds(now, uia::text_type, "Add the lists"));
    EXPECT_FALSE(tree_holds(now, uia::button_type, "Connect"));
}

}  // namespace
