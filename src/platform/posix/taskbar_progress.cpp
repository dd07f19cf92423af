#include "platform/taskbar_progress.h"

// The desktops of other systems show no progress on a window's button: nothing to do.

namespace shiftover::platform {

struct TaskbarProgress::Impl {};

TaskbarProgress::TaskbarProgress(void*) {}
TaskbarProgress::~TaskbarProgress() = default;
void TaskbarProgress::show(TaskbarState, std::uint64_t, std::uint64_t) {}

}  // namespace shiftover::platform
