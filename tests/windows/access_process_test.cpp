// Another process's window read and driven through UI Automation's client calls alone: the
// tests' own server program, whose "Connect" is pressed through the Invoke pattern and whose
// next page is then found in its tree; and the wizard itself on its Connect page, against the
// substitute server.
#include <gtest/gtest.h>

#include <windows.h>

#include <iostream>
#include <string>

#include "access_child.h"
#include "access_pages.h"
#include "demo_server.h"
#include "move/state.h"
#include "page_harness.h"
#include "platform/accessibility.h"
#include "platform/windows/accessibility_provider.h"
#include "platform/windows/win_text.h"
#include "uia_client.h"

namespace {

namespace uia = shiftover::platform::uia;
using namespace shiftover::testing;
using shiftover::testing::Sandbox;

// A program beside this test program, running until the test ends.
class Child {
public:
    explicit Child(const std::wstring& file_name) {
        std::wstring path(MAX_PATH, L'\0');
        path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
        path = path.substr(0, path.find_last_of(L"\\/") + 1) + file_name;
        std::wstring command = L"\"" + path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        if (::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process_)) {
            ::CloseHandle(process_.hThread);
            started_ = true;
        }
    }
    ~Child() {
        if (!started_) return;
        if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(process_.hProcess, 20000) != WAIT_OBJECT_0) ::TerminateProcess(process_.hProcess, 1);
        ::CloseHandle(process_.hProcess);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    bool running() const { return started_ && ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }

    // Its window with that title, once it is there; nullptr if it ended first or after a minute.
    HWND wait_for_window(const wchar_t* title) {
        for (int i = 0; i < 1200 && running(); ++i) {
            HWND found = ::FindWindowW(nullptr, title);
            DWORD owner = 0;
            if (found != nullptr) ::GetWindowThreadProcessId(found, &owner);
            if (found != nullptr && owner == process_.dwProcessId) return window_ = found;
            ::Sleep(50);
        }
        return nullptr;
    }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
    HWND window_ = nullptr;
};

// Reads the window's tree again until it holds that node: the other process answers a request
// on its next frame. Bounded: a minute at most.
bool wait_for_node(const UiaNode& window, long type, const std::string& name, UiaAnswer& answer, int depth = 3) {
    for (int i = 0; i < 600; ++i) {
        ReadNode tree;
        answer = read_tree(window, depth, tree);
        if (answer.ok() && tree_holds(tree, type, name)) return true;
        ::Sleep(100);
    }
    return false;
}

// Where the system lacks a pattern call of the client, the press is made as UI Automation
// would carry it to the provider: through IInvokeProvider, on a window and bridge of this
// process, whose next page is then read through the client calls.
void press_through_the_provider(const std::string& why) {
    std::cout << "note: " << why << "; pressed through IInvokeProvider in this process instead\n";
    using namespace shiftover::platform::access;
    HWND window = make_test_window(L"Shiftover accessibility fallback", false);
    ASSERT_NE(window, nullptr);
    auto bridge = start_bridge(window, [] {});
    bridge->publish(connect_page());
    IRawElementProviderSimple* root = root_provider(*bridge);
    ASSERT_NE(root, nullptr);
    IRawElementProviderFragment* fragment = nullptr;
    root->QueryInterface(IID_IRawElementProviderFragment, reinterpret_cast<void**>(&fragment));
    IRawElementProviderFragment* at = nullptr;
    fragment->Navigate(NavigateDirection_FirstChild, &at);
    bool pressed = false;
    while (at != nullptr && !pressed) {
        IUnknown* pattern = nullptr;
        IRawElementProviderSimple* simple = nullptr;
        at->QueryInterface(IID_IRawElementProviderSimple, reinterpret_cast<void**>(&simple));
        VARIANT name;
        ::VariantInit(&name);
        simple->GetPropertyValue(UIA_NamePropertyId, &name);
        if (name.vt == VT_BSTR && std::wstring(name.bstrVal) == L"Connect" &&
            SUCCEEDED(simple->GetPatternProvider(uia::invoke_pattern, &pattern)) && pattern != nullptr) {
            EXPECT_EQ(static_cast<shiftover::platform::IInvokeProvider*>(static_cast<void*>(pattern))->Invoke(), S_OK);
            pattern->Release();
            pressed = true;
        }
        ::VariantClear(&name);
        simple->Release();
        IRawElementProviderFragment* next = nullptr;
        at->Navigate(NavigateDirection_NextSibling, &next);
        at->Release();
        at = next;
    }
    if (at != nullptr) at->Release();
    EXPECT_TRUE(pressed);
    // The frame carries the request out: the next page, read through the client calls.
    const auto requests = bridge->take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (Request{page_ids::connect, Action::press, ""}));
    bridge->publish(lists_page());
    UiaNode window_node;
    UiaAnswer answer = node_from_window(window, window_node);
    ASSERT_TRUE(answer.ok()) << answer.text();
    UiaAnswer read;
    EXPECT_TRUE(wait_for_node(window_node, uia::text_type, "Add the lists", read)) << read.text();
    fragment->Release();
    root->Release();
    bridge.reset();
    ::DestroyWindow(window);
}

// A press made by a child process; the child's own failure, or the call the system lacks.
void expect_pressed(const ChildRun& run) {
    if (run.exit_code == 0) return;
    if (const auto call = run.unimplemented_call()) {
        press_through_the_provider("the system does not implement " + *call +
                                   " (calling it ended the client's process with exception 0x80000100)");
        return;
    }
    ADD_FAILURE() << "the client ended with " << run.exit_code << ":\n" << run.output;
}

TEST(AClient, PressesAControlOfItsOwnProcessThroughTheInvokePattern) {
    expect_pressed(run_this_program({L"--press-own-window"}));
}

TEST(AnotherProcess, ItsConnectIsFoundAndPressedThroughUiAutomation) {
    // The nodes are let go only once the server has ended (see the test of the program below).
    UiaNode window_node;
    UiaNode password;
    UiaNode connect;
    Child server(L"shiftover-access-server.exe");
    ASSERT_TRUE(server.started());
    HWND window = server.wait_for_window(L"Shiftover accessibility server");
    ASSERT_NE(window, nullptr) << "the server's window did not appear";

    UiaAnswer answer = node_from_window(window, window_node);
    ASSERT_TRUE(answer.ok() && window_node) << answer.text();
    ReadNode tree;
    answer = read_tree(window_node, 3, tree);
    ASSERT_TRUE(answer.ok()) << answer.text();
    EXPECT_TRUE(tree_holds(tree, uia::text_type, "Connect to ZARVO"));
    EXPECT_TRUE(tree_holds(tree, uia::edit_type, "ZARVO address"));

    answer = find_node(window_node, uia::edit_type, "Proxy password", password);
    ASSERT_TRUE(answer.ok() && password) << answer.text();
    bool is_password = false;
    answer = bool_property(password, UIA_IsPasswordPropertyId, is_password);
    EXPECT_TRUE(answer.ok() && is_password) << answer.text();
    // Where the system gives clients no pattern properties (Wine answers E_NOTIMPL), the masked
    // value is checked through the provider in this process (accessibility_test.cpp).
    std::string shown;
    answer = text_property(password, UIA_ValueValuePropertyId, shown);
    if (answer.result == E_NOTIMPL) {
        std::cout << "note: " << answer.text() << " across processes\n";
    } else {
        EXPECT_TRUE(answer.ok()) << answer.text();
        EXPECT_EQ(shown, "******");
    }

    answer = find_node(window_node, uia::button_type, "Connect", connect);
    ASSERT_TRUE(answer.ok() && connect) << answer.text();
    // Pressed by another client process, which finds "Connect" by name and control type itself.
    const ChildRun run = run_this_program({L"--press", std::to_wstring(reinterpret_cast<std::uintptr_t>(window)),
                                           std::to_wstring(uia::button_type), L"Connect"});
    expect_pressed(run);
    if (run.exit_code == 0) {
        EXPECT_TRUE(wait_for_node(window_node, uia::text_type, "Add the lists", answer)) << answer.text();
    }
}

// The first node, depth first below `from`, with that control type and name; with a reference.
IRawElementProviderSimple* provider_named(IRawElementProviderFragment* from, long type, const std::wstring& name) {
    IRawElementProviderFragment* at = nullptr;
    from->Navigate(NavigateDirection_FirstChild, &at);
    while (at != nullptr) {
        IRawElementProviderSimple* simple = nullptr;
        at->QueryInterface(IID_IRawElementProviderSimple, reinterpret_cast<void**>(&simple));
        VARIANT v;
        ::VariantInit(&v);
        simple->GetPropertyValue(UIA_NamePropertyId, &v);
        VARIANT t;
        ::VariantInit(&t);
        simple->GetPropertyValue(uia::control_type_property, &t);
        const bool found = v.vt == VT_BSTR && std::wstring(v.bstrVal) == name && t.vt == VT_I4 && t.lVal == type;
        ::VariantClear(&v);
        IRawElementProviderSimple* below = found ? nullptr : provider_named(at, type, name);
        if (found || below != nullptr) {
            at->Release();
            if (found) return simple;
            simple->Release();
            return below;
        }
        simple->Release();
        IRawElementProviderFragment* next = nullptr;
        at->Navigate(NavigateDirection_NextSibling, &next);
        at->Release();
        at = next;
    }
    return nullptr;
}

bool tree_has(const shiftover::platform::access::Tree& tree, const std::string& name) {
    for (const auto& n : tree.nodes)
        if (n.name == name) return true;
    return false;
}

// Where the system cannot carry a pattern's call between processes: the same steps through the
// provider's interfaces, on the wizard's real pages drawn in this process (the page harness)
// and served by a bridge on a window of this process, the requests carried out by the next frame.
void connect_through_the_provider(const std::string& why, const std::string& address, const std::string& code) {
    std::cout << "note: " << why
              << "; the wizard's Connect page is driven through the provider in this process instead\n";
    using namespace shiftover::platform::access;
    using shiftover::platform::IInvokeProvider;
    using shiftover::platform::IValueProvider;
    shiftover::app::AppState state = shiftover::app::construct_with({});
    state.step = shiftover::app::Step::Connect;
    PageHarness h(state);
    h.frame();
    HWND window = make_test_window(L"Tallowick Shiftover (provider)", false);
    ASSERT_NE(window, nullptr);
    auto bridge = start_bridge(window, [] {});
    bridge->publish(h.tree());
    IRawElementProviderSimple* root = root_provider(*bridge);
    ASSERT_NE(root, nullptr);
    IRawElementProviderFragment* top = nullptr;
    root->QueryInterface(IID_IRawElementProviderFragment, reinterpret_cast<void**>(&top));
    auto carry_out = [&] {
        for (auto& r : bridge->take_requests()) h.request(std::move(r));
        bridge->publish(h.tree());
    };
    for (const auto& [field, text] : {std::pair{L"ZARVO address", address}, std::pair{L"Connection code", code}}) {
        IRawElementProviderSimple* e = provider_named(top, uia::edit_type, field);
        ASSERT_NE(e, nullptr);
        IUnknown* pattern = nullptr;
        ASSERT_EQ(e->GetPatternProvider(uia::value_pattern, &pattern), S_OK);
        ASSERT_NE(pattern, nullptr);
        EXPECT_EQ(static_cast<IValueProvider*>(static_cast<void*>(pattern))
                      ->SetValue(shiftover::platform::wide_from_utf8(text).c_str()),
                  S_OK);
        pattern->Release();
        e->Release();
        carry_out();
    }
    IRawElementProviderSimple* connect = provider_named(top, uia::button_type, L"Connect");
    ASSERT_NE(connect, nullptr);
    IUnknown* pattern = nullptr;
    ASSERT_EQ(connect->GetPatternProvider(uia::invoke_pattern, &pattern), S_OK);
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(static_cast<IInvokeProvider*>(static_cast<void*>(pattern))->Invoke(), S_OK);
    pattern->Release();
    connect->Release();
    carry_out();
    // The connect task talks to the server; the lists page follows. Bounded: two minutes.
    bool reached = false;
    for (int i = 0; i < 6000 && !reached; ++i) {
        h.frame();
        bridge->publish(h.tree());
        reached = tree_has(h.tree(), "Your TaxDome lists");
        if (!reached) ::Sleep(20);
    }
    EXPECT_TRUE(reached) << "the lists page did not follow";
    // A client reads the new page from the window.
    UiaNode window_node;
    UiaAnswer answer = node_from_window(window, window_node);
    ASSERT_TRUE(answer.ok()) << answer.text();
    EXPECT_TRUE(wait_for_node(window_node, uia::text_type, "Your TaxDome lists", answer, 8)) << answer.text();
    top->Release();
    root->Release();
    bridge.reset();
    ::DestroyWindow(window);
}

TEST(TheProgram, ItsConnectPageIsReadAndConnectPressedFromAnotherProcess) {
    // The nodes are let go only once the program has ended: Wine's COM, asked to release the
    // last reference of an object served by a process that still runs, can wait in that
    // process for its own call to end, and the release never returns.
    UiaNode root;
    UiaNode connect;
    Sandbox box;
    DemoServer server(box / "server");
    ASSERT_FALSE(server.code.empty());
    Child program(L"tallowick-shiftover.exe");
    ASSERT_TRUE(program.started());
    HWND window = program.wait_for_window(L"Tallowick Shiftover");
    ASSERT_NE(window, nullptr) << "the wizard's window did not appear";

    // The wizard makes its tree once a client has asked for the window.
    UiaAnswer answer = node_from_window(window, root);
    ASSERT_TRUE(answer.ok() && root) << answer.text();
    ASSERT_TRUE(wait_for_node(root, uia::text_type, "Connect to your ZARVO", answer, 8)) << answer.text();
    ReadNode tree;
    answer = read_tree(root, 8, tree);
    ASSERT_TRUE(answer.ok()) << answer.text();
    EXPECT_TRUE(tree_holds(tree, uia::edit_type, "ZARVO address"));
    EXPECT_TRUE(tree_holds(tree, uia::edit_type, "Connection code"));
    EXPECT_TRUE(tree_holds(tree, uia::button_type, "Paste from ZARVO"));
    answer = find_node(root, uia::button_type, "Connect", connect);
    ASSERT_TRUE(answer.ok() && connect) << answer.text();
    bool enabled = true;
    answer = bool_property(connect, UIA_IsEnabledPropertyId, enabled);
    EXPECT_TRUE(answer.ok()) << answer.text();
    EXPECT_FALSE(enabled) << "nothing to connect with yet";

    // Filled in and pressed by another client process, as a screen reader's user would.
    const std::wstring handle = std::to_wstring(reinterpret_cast<std::uintptr_t>(window));
    const std::wstring edit = std::to_wstring(uia::edit_type);
    const ChildRun address = run_this_program(
        {L"--set", handle, edit, L"ZARVO address", shiftover::platform::wide_from_utf8(server.address)});
    if (const auto call = address.unimplemented_call()) {
        connect_through_the_provider("the system does not implement " + *call +
                                         " (calling it ended the client's process with exception 0x80000100)",
                                     server.address, server.code);
        return;
    }
    ASSERT_EQ(address.exit_code, 0u) << address.output;
    const ChildRun code = run_this_program(
        {L"--set", handle, edit, L"Connection code", shiftover::platform::wide_from_utf8(server.code)});
    ASSERT_EQ(code.exit_code, 0u) << code.output;
    const ChildRun press = run_this_program({L"--press", handle, std::to_wstring(uia::button_type), L"Connect"});
    ASSERT_EQ(press.exit_code, 0u) << press.output;
    EXPECT_TRUE(wait_for_node(root, uia::text_type, "Your TaxDome lists", answer, 8)) << answer.text();
}

}  // namespace
