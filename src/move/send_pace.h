#pragma once
// The pace of a sending run, for the line under the Move page's bar ("About 3 hours 20 minutes
// left · 4.1 MB/s"): worked out from the progress of about the last minute, shown only once it
// means something, and kept steady. The thread that owns the move's state only; the time is
// passed in.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace shiftover::app {

using PaceClock = std::chrono::steady_clock;

// What the page reads of the run on a frame.
struct PaceReading {
    bool running = false;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t bytes_sent = 0;
    // Files are being read and sent (after the first check of the whole list, which goes much
    // faster and says nothing about the pace of sending). Once seen, it holds for the run.
    bool sending_files = false;
};

class SendPace {
public:
    // The progress looked at: about the last minute.
    static constexpr std::chrono::seconds window{60};
    // Nothing is shown before this much of the sending has been seen.
    static constexpr std::chrono::seconds first_seconds{10};
    // The time left shown changes at most this often.
    static constexpr std::chrono::seconds steady_for{5};

    // Called on every tick of the move's core (core.h), with the environment's time.
    void record(PaceClock::time_point now, const PaceReading& reading);
    // The line to show, or nothing (paused, the first seconds, nothing moving).
    std::optional<std::string> text() const { return text_; }

private:
    struct Sample {
        PaceClock::time_point at;
        std::uint64_t done;
        std::uint64_t bytes;
    };
    void restart();

    std::deque<Sample> samples_;
    std::optional<PaceReading> last_;
    bool sending_seen_ = false;         // this run has begun sending files
    std::optional<double> shown_left_;  // seconds left as worked out at `updated_at_`
    std::optional<double> shown_rate_;  // bytes a second
    std::optional<PaceClock::time_point> updated_at_;
    std::optional<std::string> text_;
};

// "About 3 hours 20 minutes left", "Less than a minute left", …; rounded more coarsely the
// longer it is.
std::string time_left_text(double seconds);
// "4.1 MB/s", "850 KB/s"; nothing below a kilobyte a second.
std::optional<std::string> rate_text(double bytes_per_second);
// The two joined by " · ", either one alone, or nothing.
std::optional<std::string> pace_text(std::optional<double> seconds_left, std::optional<double> bytes_per_second);

}  // namespace shiftover::app
