#include "api/flight_gate.h"

#include <algorithm>

namespace shiftover::api {

FlightGate::FlightGate(Allowed allowed) : allowed_(std::move(allowed)) {}

int FlightGate::allowed_now() const { return std::max(1, allowed_ ? allowed_() : 1); }

bool FlightGate::enter(const std::atomic<bool>& stop) {
    std::unique_lock guard(lock_);
    for (;;) {
        if (stop.load()) return false;
        if (inside_ < allowed_now()) {
            ++inside_;
            return true;
        }
        // Nothing tells the gate when the pace raises the number: it is looked at again.
        changed_.wait_for(guard, longest_wait);
    }
}

void FlightGate::leave() {
    {
        std::lock_guard guard(lock_);
        if (inside_ > 0) --inside_;
    }
    changed_.notify_one();
}

void FlightGate::wake() { changed_.notify_all(); }

int FlightGate::inside() const {
    std::lock_guard guard(lock_);
    return inside_;
}

}  // namespace shiftover::api
