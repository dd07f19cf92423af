// The taskbar button's progress: the calls made for each state, in order, and the real
// button (or none, where the shell offers no taskbar list) on a window of the test's own.
#include <gtest/gtest.h>

#include <windows.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "platform/taskbar_progress.h"
#include "platform/windows/taskbar_calls.h"

namespace {

using shiftover::platform::TaskbarState;

class RecordedCalls final : public shiftover::platform::TaskbarCalls {
public:
    HRESULT set_state(HWND, TBPFLAG flags) override {
        calls.push_back("state " + std::to_string(static_cast<int>(flags)));
        return S_OK;
    }
    HRESULT set_value(HWND, ULONGLONG done, ULONGLONG total) override {
        calls.push_back("value " + std::to_string(done) + "/" + std::to_string(total));
        return S_OK;
    }
    std::vector<std::string> calls;
};

std::string state(TBPFLAG flags) { return "state " + std::to_string(static_cast<int>(flags)); }

TEST(Taskbar, EachStateIsSetBeforeItsValue) {
    struct Case {
        const char* what;
        TaskbarState state;
        std::uint64_t done, total;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"sending", TaskbarState::normal, 120, 5000, {state(TBPF_NORMAL), "value 120/5000"}},
        {"paused", TaskbarState::paused, 120, 5000, {state(TBPF_PAUSED), "value 120/5000"}},
        {"failed", TaskbarState::error, 7, 10, {state(TBPF_ERROR), "value 7/10"}},
        {"cleared", TaskbarState::none, 10, 10, {state(TBPF_NOPROGRESS)}},
        {"an empty run", TaskbarState::normal, 0, 0, {state(TBPF_NORMAL), "value 0/1"}},
        {"never beyond full", TaskbarState::normal, 12, 10, {state(TBPF_NORMAL), "value 10/10"}},
    };
    for (const auto& c : cases) {
        RecordedCalls recorded;
        shiftover::platform::show_on_taskbar(recorded, reinterpret_cast<HWND>(1), c.state, c.done, c.total);
        EXPECT_EQ(recorded.calls, c.calls) << c.what;
    }
}

// What starting COM on this thread answers now (S_OK when nobody had started it), undone at once.
HRESULT com_start_answer() {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (SUCCEEDED(com)) ::CoUninitialize();
    return com;
}

TEST(Taskbar, TheRealButtonOrNoneTheProgramCarriesOn) {
    const HRESULT com_before = com_start_answer();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"ShiftoverTaskbarTest";
    ::RegisterClassW(&window_class);
    HWND window = ::CreateWindowExW(0, L"ShiftoverTaskbarTest", L"Tallowick Shiftover", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                    100, nullptr, nullptr, instance, nullptr);
    ASSERT_NE(window, nullptr);
    // Each state on the real button, twice over (the taskbar list is made and let go each time).
    for (int round = 0; round < 2; ++round) {
        shiftover::platform::TaskbarProgress taskbar(window);
        for (const TaskbarState s :
             {TaskbarState::normal, TaskbarState::paused, TaskbarState::error, TaskbarState::none})
            taskbar.show(s, 3, 10);
    }
    {
        shiftover::platform::TaskbarProgress no_window(nullptr);
        no_window.show(TaskbarState::normal, 1, 2);
    }
    // The program carries on: its window still answers, and COM is left on this thread as it
    // was found (a start left behind would make the next start answer S_FALSE).
    DWORD_PTR answer = 0;
    EXPECT_NE(::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer), 0)
        << "the window no longer answers";
    EXPECT_EQ(com_start_answer(), com_before) << "COM was left started, or stopped, on this thread";
    ::DestroyWindow(window);
}

}  // namespace
