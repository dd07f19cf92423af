// Another process's window read and driven through UI Automation's client calls alone: the
// tests' own server program, whose "Connect" is pressed through the Invoke pattern and whose
// next page is then found in its tree.
#include <gtest/gtest.h>

#include <windows.h>

#include <iostream>
#include <string>

#include "access_child.h"
#include "access_pages.h"
#include "platform/accessibility.h"
#include "platform/windows/accessibility_provider.h"
#include "uia_client.h"

namespace {

namespace uia = shiftover::platform::uia;
using namespace shiftover::testing;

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
bool wait_for_node(const UiaNode& window, long type, const std::string& name, UiaAnswer& answer) {
    for (int i = 0; i < 600; ++i) {
        ReadNode tree;
        answer = read_tree(window, 3, tree);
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
    Child server(L"shiftover-access-server.exe");
    ASSERT_TRUE(server.started());
    HWND window = server.wait_for_window(L"Shiftover accessibility server");
    ASSERT_NE(window, nullptr) << "the server's window did not appear";

    UiaNode window_node;
    UiaAnswer answer = node_from_window(window, window_node);
    ASSERT_TRUE(answer.ok() && window_node) << answer.text();
    ReadNode tree;
    answer = read_tree(window_node, 3, tree);
    ASSERT_TRUE(answer.ok()) << answer.text();
    EXPECT_TRUE(tree_holds(tree, uia::text_type, "Connect to ZARVO"));
    EXPECT_TRUE(tree_holds(tree, uia::edit_type, "ZARVO address"));

    UiaNode password;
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

    UiaNode connect;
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

}  // namespace
