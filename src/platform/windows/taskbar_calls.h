#pragma once
// The calls the taskbar button is given for a state, apart from the COM object that takes
// them, so that their order can be tested anywhere.
#include <windows.h>
#include <shobjidl.h>

#include <cstdint>

#include "platform/taskbar_progress.h"

namespace shiftover::platform {

// What ITaskbarList3 is asked; a test records the calls instead.
class TaskbarCalls {
public:
    virtual ~TaskbarCalls() = default;
    virtual HRESULT set_state(HWND window, TBPFLAG flags) = 0;
    virtual HRESULT set_value(HWND window, ULONGLONG done, ULONGLONG total) = 0;
};

// The state first, then (for a bar) its value: the button shows a paused or failed bar in its
// colour only with a value set after the state.
void show_on_taskbar(TaskbarCalls& calls, HWND window, TaskbarState state, std::uint64_t done, std::uint64_t total);

}  // namespace shiftover::platform
