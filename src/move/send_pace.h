#pragma once
// The pace of a sending run, for the line under the Move page's bar ("About 3 hours 20 minutes
// left · 4.1 MB/s"): worked out from the progress of about the last minute, shown only once it
// means something, and kept steady; after a change of the upload speed it follows the new pace
// at once. Also the Move page's other texts about the pace: what governs the run, and the
// files being read. The thread that owns the move's state only; the time is passed in.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "api/upload_pace.h"
#include "api/upload_speed.h"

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
    // What governs the sending now, and the rate it holds the run to (bytes a second; none:
    // not limited). A change of the limit starts the rate's measure again.
    api::AppliedLimit limit{api::LimitKind::none, 0.0};
    std::optional<double> held_rate;
};

class SendPace {
public:
    // The progress looked at: about the last minute.
    static constexpr std::chrono::seconds window{60};
    // Nothing is shown before this much of the sending has been seen.
    static constexpr std::chrono::seconds first_seconds{10};
    // The time left shown changes at most this often.
    static constexpr std::chrono::seconds steady_for{5};
    // After a change of the limit, the rate is measured again from the change on; until this
    // much of it has been seen, the rate held to stands for it where it is lower than the
    // rate before (a limit that slows the run), and nothing is shown where it is not (the
    // line may carry more than before, or less than the limit: only measuring tells).
    static constexpr std::chrono::seconds settle{10};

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
    // The bytes a file of the run takes, over the samples (files already in ZARVO count as
    // files of no bytes, as they do among the files left).
    std::optional<double> bytes_per_file() const;
    // The rate the run moves at now: measured since the last change of the limit, or what the
    // limit tells until that measure means something.
    std::optional<double> rate_now(PaceClock::time_point now, const PaceReading& reading) const;

    std::deque<Sample> samples_;
    // The last change of the limit: when, the bytes sent then, and the rate measured before.
    struct Change {
        PaceClock::time_point at;
        std::uint64_t bytes;
        std::optional<double> rate_before;
        bool measured = false;  // the figures were worked out again once it was measured
    };
    std::optional<Change> change_;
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

// What governs the run now, in every mode: "At most 2 Mbit/s", "As fast as possible",
// "Leaving room for the office: about 3.2 Mbit/s now", "Full speed: outside office hours".
std::string governing_text(const api::UploadSpeed& chosen, const api::PaceView& now);

// The "Reading …" lines for the files being read: at most `most` of them, in the order given,
// and where there are more, a last line with how many ("and 22 more files").
std::vector<std::string> reading_lines(const std::vector<std::string>& reading, std::size_t most);
inline constexpr std::size_t reading_lines_shown = 6;

}  // namespace shiftover::app
