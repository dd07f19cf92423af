#include "api/pace_probe.h"

namespace shiftover::api {

PaceProbe::PaceProbe(UploadPace& pace, std::function<void()> ask, std::chrono::milliseconds every)
    : pace_(pace), ask_(std::move(ask)), every_(every), thread_([this] { run(); }) {}

PaceProbe::~PaceProbe() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void PaceProbe::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        // The pace's clock may be a test's: the wait between looks is the real one, the
        // decision to ask is the pace's.
        changed_.wait_for(guard, every_, [this] { return stop_; });
        if (stop_) return;
        if (!pace_.wants_probe(every_)) continue;
        guard.unlock();
        ask_();
        guard.lock();
    }
}

}  // namespace shiftover::api
