#pragma once
// How many files a sending run has in flight at once: more workers are started than may hold
// a file, and each passes this gate before it takes one. The number allowed may change at
// any moment (the pace raises and lowers it); a lowered number lets no new file in until
// enough have left, a raised one lets waiting workers in within `longest_wait`. Thread-safe.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace shiftover::api {

class FlightGate {
public:
    // How many files may be in flight now; read on each look, never below one.
    using Allowed = std::function<int()>;
    // A waiting worker looks at the number allowed again at least this often.
    static constexpr std::chrono::milliseconds longest_wait{100};

    explicit FlightGate(Allowed allowed);
    FlightGate(const FlightGate&) = delete;
    FlightGate& operator=(const FlightGate&) = delete;

    // Waits until fewer than the number allowed are inside, and goes in: true. False, without
    // going in, once `stop` is set.
    bool enter(const std::atomic<bool>& stop);
    // A worker that went in has finished with its file.
    void leave();
    // The number allowed may have risen: waiting workers look at once.
    void wake();

    int inside() const;

private:
    int allowed_now() const;

    const Allowed allowed_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    int inside_ = 0;
};

}  // namespace shiftover::api
