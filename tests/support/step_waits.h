#pragma once
// Stands in for the waits of the steps before and after sending (`api::StepTime`): each wait
// is recorded; the first `at_once` return at once, and every one after them lasts until the
// step is stopped (as an outage that does not end would) or the test releases it (bounded, so
// that a test that does neither still ends). Its clock stands still, so a wait's line reads
// its whole length.
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "api/step_retry.h"

namespace shiftover::testing {

class StepWaits {
public:
    explicit StepWaits(std::size_t at_once = std::numeric_limits<std::size_t>::max());

    // For the move's `Environment::steps` or `StepRetry::time`; shares this record.
    api::StepTime time() const;
    std::vector<std::chrono::seconds> waits() const;
    // A wait is being held now (one past `at_once`).
    bool holding() const;
    // Ends the wait held now, and lets every later one return at once.
    void release();

    // Where the stand-in clock stands.
    static api::StepClock::time_point now();

private:
    struct Shared {
        std::mutex lock;
        std::vector<std::chrono::seconds> waits;
        std::size_t at_once = 0;
        bool holding = false;
        bool released = false;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace shiftover::testing
