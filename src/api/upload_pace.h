#pragma once
// The pace of sending, shared by the window and the run: the user's choice of upload speed
// (kept while the program runs, changed at any moment and holding within a second), the one
// token bucket every file in flight takes its body's bytes from, and the delay-based
// controller fed by the run's round trips. Thread-safe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "api/connection.h"
#include "api/delay_controller.h"
#include "api/token_bucket.h"
#include "api/upload_speed.h"

namespace shiftover::api {

// Reads this computer's local time; empty: the system's clock through the platform layer.
using LocalClock = std::function<LocalTime()>;

struct PaceEnvironment {
    ClockReader now{};        // empty: the steady clock
    PaceSleeper sleep{};      // empty: really sleeps
    LocalClock local_time{};  // empty: the system's local time
    DelaySettings delay{};
};

// What governs the sending now, for the Move page.
struct PaceView {
    AppliedLimit limit;
    std::optional<double> bytes_per_second;  // the rate held to now; none: not limited
    int files_in_flight = 0;
    std::optional<std::chrono::nanoseconds> queueing_delay;
};

class UploadPace {
public:
    explicit UploadPace(UploadSpeed speed = {}, PaceEnvironment env = {});
    UploadPace(const UploadPace&) = delete;
    UploadPace& operator=(const UploadPace&) = delete;

    // The window's side.
    void choose(const UploadSpeed& speed);
    UploadSpeed chosen() const;
    PaceView view() const;

    // The run's side. Bytes of a request body that may go now (1 up to `wanted`, waiting as
    // long as the limit asks), 0 once `stop` is set.
    std::uint64_t take(std::uint64_t wanted, const std::atomic<bool>& stop);
    // A round trip of the run's own: a small request's whole time, the time from an upload's
    // last byte to its answer, or TCP's own measure of the connection.
    void record_round_trip(std::chrono::nanoseconds round_trip, RoundTripKind kind = RoundTripKind::request);
    // How many files may be in flight now: in automatic mode the controller's number, at
    // full speed as many as the server accepts (the most, fewer for a while after it refused
    // too many), under a fixed limit the fewest.
    int files_in_flight() const;
    // The most files `files_in_flight` ever allows: the workers a run starts.
    int most_files_in_flight() const;
    // The server refused a request for being one of too many at once (429 or 503).
    void server_refused();
    // Whether a small request of the pace's own should be asked now: the automatic speed
    // governs, and no small request was answered for `quiet`.
    bool wants_probe(std::chrono::nanoseconds quiet) const;
    // The steady clock the run measures its round trips with.
    UploadClock::time_point now() const;
    // How often the applied limit is worked out again from the local time, at the most.
    static constexpr std::chrono::seconds limit_looked_at{1};

private:
    // NB: the window's thread (choose, view) and every thread of a run (take, round trips,
    // files in flight) share it: the choice and the applied limit sit under the state's lock,
    // the bucket and the controller each under their own, never taken in the other order.
    struct State;
    std::shared_ptr<State> state_;
};

// A copy of `connection` whose small requests tell `pace` their round trips while the pace
// lives, so that a later run knows the line as it was before it began.
std::shared_ptr<const Connection> telling_round_trips(const Connection& connection,
                                                      const std::shared_ptr<UploadPace>& pace);

}  // namespace shiftover::api
