#pragma once
// What the taskbar button shows of a sending run: green with its progress while it sends,
// yellow when paused, red when stopped by a failure (such as a key ZARVO no longer accepts),
// nothing once the run is over or before it starts.
#include <cstdint>
#include <optional>

#include "move/state.h"
#include "platform/taskbar_progress.h"

namespace shiftover::app {

struct TaskbarView {
    platform::TaskbarState state = platform::TaskbarState::none;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    friend bool operator==(const TaskbarView&, const TaskbarView&) = default;
};

TaskbarView taskbar_view(const AppState& state);

// Hands on only what changed, so that the button is not asked every frame.
class TaskbarFollower {
public:
    // The view to show now, or nothing when the button already shows it.
    std::optional<TaskbarView> next(const TaskbarView& view);

private:
    std::optional<TaskbarView> shown_;
};

}  // namespace shiftover::app
