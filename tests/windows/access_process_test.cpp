// Another process's window read and driven through UI Automation's client calls alone: the
// tests' own server program, whose "Connect" is pressed through the Invoke pattern and whose
// next page is then found in its tree.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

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
    std::string shown;
    answer = text_property(password, UIA_ValueValuePropertyId, shown);
    EXPECT_TRUE(answer.ok()) << answer.text();
    EXPECT_EQ(shown, "******");

    UiaNode connect;
    answer = find_node(window_node, uia::button_type, "Connect", connect);
    ASSERT_TRUE(answer.ok() && connect) << answer.text();
    answer = invoke(connect);
    ASSERT_TRUE(answer.ok()) << answer.text();
    EXPECT_TRUE(wait_for_node(window_node, uia::text_type, "Add the lists", answer)) << answer.text();
}

}  // namespace
