/*
 * Records each wait a step asks for and holds those past the first `at_once` until the step is
 * stopped, the test releases them or five minutes pass. The function that time() hands out shares
 * ownership of the record, so it stays valid after the StepWaits is gone. The step's thread and
 * the test's meet only under the record's lock.
 */
#include "support/step_waits.h"

#include <thread>

namespace shiftover::testing {

StepWaits::StepWaits(std::size_t at_once) { shared_->at_once = at_once; }

api::StepClock::time_point StepWaits::now() { return api::StepClock::time_point(std::chrono::hours(1)); }

api::StepTime StepWaits::time() const {
    api::StepTime time;
    time.now = &StepWaits::now;
    time.wait = [shared = shared_](std::chrono::seconds wait, const std::function<bool()>& stopped) {
        {
            std::lock_guard lock(shared->lock);
            shared->waits.push_back(wait);
            // The wait just recorded counts too: with `at_once` 2, the third is the first one
            // held.
            if (shared->waits.size() <= shared->at_once || shared->released) return;
            shared->holding = true;
        }
        const auto released = [&shared] {
            std::lock_guard lock(shared->lock);
            return shared->released;
        };
        // Measured on the real clock, since now() never moves.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        // The lock is taken only briefly inside released(), so release(), waits() and holding()
        // can get in during a held wait.
        while (!stopped() && !released() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(shared->lock);
        shared->holding = false;
    };
    return time;
}

std::vector<std::chrono::seconds> StepWaits::waits() const {
    std::lock_guard lock(shared_->lock);
    return shared_->waits;
}

void StepWaits::release() {
    std::lock_guard lock(shared_->lock);
    shared_->released = true;
}

bool StepWaits::holding() const {
    std::lock_guard lock(shared_->lock);
    return shared_->holding;
}

}  // namespace shiftover::testing
