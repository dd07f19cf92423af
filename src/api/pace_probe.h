#pragma once
// Small requests of the pace's own while a run sends. The queue in front of the line is read
// from small requests' round trips; a run whose files are all large asks about a file only
// every few seconds, too seldom to see a queue build. While the automatic speed governs, the
// probe asks one small question (`ask`, a request whose round trip goes to the pace) whenever
// none was answered for `every`. Owned by the run's coordinator: its thread is stopped and
// joined when it is destroyed.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "api/upload_pace.h"

namespace shiftover::api {

class PaceProbe {
public:
    static constexpr std::chrono::milliseconds default_every{100};

    // `ask` is called on the probe's own thread, one at a time.
    PaceProbe(UploadPace& pace, std::function<void()> ask, std::chrono::milliseconds every = default_every);
    ~PaceProbe();
    PaceProbe(const PaceProbe&) = delete;
    PaceProbe& operator=(const PaceProbe&) = delete;

private:
    void run();

    UploadPace& pace_;
    const std::function<void()> ask_;
    const std::chrono::milliseconds every_;
    std::mutex lock_;  // guards stop_
    std::condition_variable changed_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace shiftover::api
