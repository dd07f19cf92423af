#pragma once
// The progress shown on the program's button in the taskbar (Windows), as copying files does:
// green while sending, yellow when paused, red when a run ended in failure, nothing otherwise.
// Elsewhere, and where the system offers no such button, it does nothing. Window's thread only.
#include <cstdint>
#include <memory>

namespace shiftover::platform {

enum class TaskbarState { none, normal, paused, error };

class TaskbarProgress {
public:
    // `native_window`: the window's system handle (an HWND on Windows), not owned; null for none.
    explicit TaskbarProgress(void* native_window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // `done` of `total` (a total of 0 shows an empty bar); the state `none` clears the button.
    void show(TaskbarState state, std::uint64_t done, std::uint64_t total);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace shiftover::platform
