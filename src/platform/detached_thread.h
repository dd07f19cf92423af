#pragma once
// Starting a thread that nobody joins (a step's task, a file dialog, a sending run's
// coordinator).
//
// The new thread begins only once it has been detached. With the Windows build's threads
// (mingw-w64's winpthreads), a thread that ends before pthread_detach is called for it is
// released twice: pthread_detach hands its record back for the next new thread, and the
// ending thread's own exit then writes to that record again, now the next thread's. That next
// thread then starts without its work (it silently never runs, and the window waits for its
// answer for ever) or with a null argument (the program crashes). A thread detached before it
// ends hands its record back only itself, once, as it ends. Quick tasks started one after
// another (a step that fails at once) met this under load.
//
// Threads: `start_detached` may be called from any thread; `body` runs on the new one and owns
// what it captured.
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/fatal.h"

namespace shiftover::platform {

// Runs `body` on a new thread of its own, detached before it begins. A thread that cannot be
// started ends the program (`fatal_error`), as every thread the program starts does.
template <class F>
void start_detached(F&& body) {
    auto gate = std::make_shared<std::mutex>();
    std::unique_lock held(*gate);
    try {
        std::thread([gate, body = std::forward<F>(body)]() mutable {
            { const std::lock_guard passed(*gate); }
            body();
        }).detach();
    } catch (const std::system_error&) {
        fatal_error("failed to spawn thread");
    }
    held.unlock();
}

}  // namespace shiftover::platform
