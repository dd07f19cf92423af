/*
 * Turns a progress state and a done/total pair into calls on the shell's taskbar button for one
 * window. The constructor stores the window handle and starts COM with the taskbar object; show()
 * then passes each update through show_on_taskbar to that object. COM is started and ended per
 * thread, so the object has to be created and destroyed on the same thread. A null window makes
 * show() do nothing.
 */
#include "platform/taskbar_progress.h"

#include <windows.h>
#include <shobjidl.h>

#include "platform/windows/taskbar_calls.h"

namespace shiftover::platform {

void show_on_taskbar(TaskbarCalls& calls, HWND window, TaskbarState state, std::uint64_t done, std::uint64_t total) {
    switch (state) {
        case TaskbarState::none: calls.set_state(window, TBPF_NOPROGRESS); return;
        case TaskbarState::normal: calls.set_state(window, TBPF_NORMAL); break;
        case TaskbarState::paused: calls.set_state(window, TBPF_PAUSED); break;
        case TaskbarState::error: calls.set_state(window, TBPF_ERROR); break;
    }
    // A total of zero becomes 1, so the shell is never given a zero range, and done is capped at
    // it: 0 of 0 goes out as 0 of 1, 7 of 5 as 5 of 5.
    const ULONGLONG whole = total == 0 ? 1 : total;
    calls.set_value(window, done > whole ? whole : done, whole);
}

namespace {

// The shell's taskbar list. Where it cannot be had (no shell, no taskbar, COM refused), the
// calls go nowhere and the program carries on.
class ShellTaskbar final : public TaskbarCalls {
public:
    ShellTaskbar() {
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        // RPC_E_CHANGED_MODE means the thread already runs COM in another mode: the object can
        // still be created, but this call added no reference, so the destructor must not
        // uninitialize.
        com_started_ = SUCCEEDED(com);
        if (FAILED(com) && com != RPC_E_CHANGED_MODE) return;
        ITaskbarList3* list = nullptr;
        if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list))) ||
            list == nullptr)
            return;
        if (FAILED(list->HrInit())) {
            list->Release();
            return;
        }
        list_ = list;
    }
    ~ShellTaskbar() override {
        // The interface is released first, since CoUninitialize may unload the code behind it.
        if (list_ != nullptr) list_->Release();
        if (com_started_) ::CoUninitialize();
    }
    ShellTaskbar(const ShellTaskbar&) = delete;
    ShellTaskbar& operator=(const ShellTaskbar&) = delete;

    HRESULT set_state(HWND window, TBPFLAG flags) override {
        return list_ != nullptr ? list_->SetProgressState(window, flags) : E_NOINTERFACE;
    }
    HRESULT set_value(HWND window, ULONGLONG done, ULONGLONG total) override {
        return list_ != nullptr ? list_->SetProgressValue(window, done, total) : E_NOINTERFACE;
    }

private:
    ITaskbarList3* list_ = nullptr;
    bool com_started_ = false;
};

}  // namespace

struct TaskbarProgress::Impl {
    HWND window = nullptr;
    ShellTaskbar taskbar;
};

TaskbarProgress::TaskbarProgress(void* native_window) : impl_(std::make_unique<Impl>()) {
    impl_->window = static_cast<HWND>(native_window);
}

TaskbarProgress::~TaskbarProgress() = default;

void TaskbarProgress::show(TaskbarState state, std::uint64_t done, std::uint64_t total) {
    if (impl_->window == nullptr) return;
    show_on_taskbar(impl_->taskbar, impl_->window, state, done, total);
}

}  // namespace shiftover::platform
