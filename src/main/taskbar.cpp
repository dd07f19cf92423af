/*
 * Derives a taskbar view from the sending run's counters and hands on only changes.
 */
#include "main/taskbar.h"

namespace shiftover::app {

TaskbarView taskbar_view(const AppState& state) {
    api::SendProgress& p = *state.run.progress;
    const std::uint64_t done = p.done.load();
    const std::uint64_t total = p.total.load();
    if (p.running.load()) return {platform::TaskbarState::normal, done, total};
    // A running send shows on every step, a stopped one only on Move.
    if (state.step != Step::Move) return {};
    if (p.fatal_copy()) return {platform::TaskbarState::error, done, total};
    if (total > 0 && done < total) return {platform::TaskbarState::paused, done, total};
    return {};
}

std::optional<TaskbarView> TaskbarFollower::next(const TaskbarView& view) {
    // Empty at first, so even a first view of `none` is handed on.
    if (shown_ == view) return std::nullopt;
    shown_ = view;
    return view;
}

}  // namespace shiftover::app
