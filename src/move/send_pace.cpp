#include "move/send_pace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "api/format.h"

namespace shiftover::app {
namespace {

double seconds_between(PaceClock::time_point a, PaceClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::string units(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "2", "2.5", "0.75": a speed as the user would type it, to two decimals at the most.
std::string plain_mbit(double mbit) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", mbit);
    std::string text(buffer);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

std::string time_left_text(double seconds) {
    if (seconds < 60.0) return "Less than a minute left";
    const double minutes = seconds / 60.0;
    if (minutes < 10.0) return "About " + units(std::max(1LL, std::llround(minutes)), "minute", "minutes") + " left";
    if (minutes < 60.0) {
        const long long rounded = std::llround(minutes / 5.0) * 5;
        if (rounded < 60) return "About " + units(rounded, "minute", "minutes") + " left";
        return "About 1 hour left";
    }
    if (minutes < 24.0 * 60.0) {
        const long long tens = std::llround(minutes / 10.0);  // in tens of minutes
        const long long hours = tens / 6, rest = (tens % 6) * 10;
        if (hours >= 24) return "About 1 day left";
        return "About " + units(hours, "hour", "hours") + (rest > 0 ? ' ' + units(rest, "minute", "minutes") : "") +
               " left";
    }
    const long long hours = std::llround(minutes / 60.0);
    const long long days = hours / 24, rest = hours % 24;
    return "About " + units(days, "day", "days") + (rest > 0 ? ' ' + units(rest, "hour", "hours") : "") + " left";
}

std::optional<std::string> rate_text(double bytes_per_second) {
    char buffer[32];
    if (bytes_per_second >= 1e9)
        std::snprintf(buffer, sizeof buffer, "%.1f GB/s", bytes_per_second / 1e9);
    else if (bytes_per_second >= 1e6)
        std::snprintf(buffer, sizeof buffer, "%.1f MB/s", bytes_per_second / 1e6);
    else if (bytes_per_second >= 1e3)
        std::snprintf(buffer, sizeof buffer, "%.0f KB/s", std::floor(bytes_per_second / 1e3));
    else
        return std::nullopt;
    return std::string(buffer);
}

std::optional<std::string> pace_text(std::optional<double> seconds_left, std::optional<double> bytes_per_second) {
    std::optional<std::string> rate = bytes_per_second ? rate_text(*bytes_per_second) : std::nullopt;
    if (seconds_left && rate) return time_left_text(*seconds_left) + " \u00B7 " + *rate;
    if (seconds_left) return time_left_text(*seconds_left);
    return rate;
}

void SendPace::restart() {
    samples_.clear();
    change_.reset();
    shown_left_.reset();
    shown_rate_.reset();
    updated_at_.reset();
    text_.reset();
}

std::optional<double> SendPace::bytes_per_file() const {
    if (samples_.size() < 2) return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    if (last.done <= first.done) return std::nullopt;
    return static_cast<double>(last.bytes - std::min(last.bytes, first.bytes)) /
           static_cast<double>(last.done - first.done);
}

std::optional<double> SendPace::rate_now(PaceClock::time_point now, const PaceReading& reading) const {
    const Sample& first = samples_.front();
    if (!change_) {
        const double span = seconds_between(first.at, now);
        if (span <= 0.0) return std::nullopt;
        return static_cast<double>(reading.bytes_sent - std::min(reading.bytes_sent, first.bytes)) / span;
    }
    const double since = seconds_between(change_->at, now);
    std::optional<double> measured;
    if (since >= static_cast<double>(settle.count()))
        measured = static_cast<double>(reading.bytes_sent - std::min(reading.bytes_sent, change_->bytes)) / since;
    if (!reading.held_rate) return measured;
    // Bodies begun before a lower limit end after it, and count whole as they end: a fixed
    // limit is what the run moves at, at the most.
    if (measured) {
        return reading.limit.kind == api::LimitKind::at_most ? std::min(*measured, *reading.held_rate) : *measured;
    }
    if (change_->rate_before && *reading.held_rate <= *change_->rate_before) return *reading.held_rate;
    return std::nullopt;
}

void SendPace::record(PaceClock::time_point now, const PaceReading& reading) {
    // A new run (its counts start again), the start of sending files, or a pause: what was
    // seen before says nothing about what comes.
    const bool new_run = last_ && (reading.done < last_->done || reading.total != last_->total);
    const bool limit_changed = last_ && !(last_->limit == reading.limit);
    last_ = reading;
    if (!reading.running || new_run) {
        restart();
        sending_seen_ = false;
    }
    if (!reading.running) return;
    if (reading.sending_files && !sending_seen_) {
        restart();
        sending_seen_ = true;
    }
    // Another limit: the files still to send are as many as before, but they go at another
    // pace, worked out again at once instead of drifting there over the next minute.
    if (limit_changed && !samples_.empty()) {
        // The rate before: as shown, or, in the first seconds, as measured so far.
        std::optional<double> before = shown_rate_;
        const double seen = seconds_between(samples_.front().at, now);
        if (!before && seen >= 1.0)
            before = static_cast<double>(reading.bytes_sent - std::min(reading.bytes_sent, samples_.front().bytes)) /
                     seen;
        change_ = Change{now, reading.bytes_sent, before};
        shown_left_.reset();
        updated_at_.reset();
    }
    // The new pace is worked out again as soon as it has been measured.
    if (change_ && !change_->measured && seconds_between(change_->at, now) >= static_cast<double>(settle.count())) {
        change_->measured = true;
        updated_at_.reset();
    }
    // Once the window holds only what came after the change, it measures the new pace.
    if (change_ && seconds_between(change_->at, now) >= static_cast<double>(window.count())) change_.reset();

    samples_.push_back({now, reading.done, reading.bytes_sent});
    while (samples_.size() > 2 && seconds_between(samples_[1].at, now) >= static_cast<double>(window.count()))
        samples_.pop_front();
    const Sample& first = samples_.front();
    const double span = seconds_between(first.at, now);
    if (span < static_cast<double>(first_seconds.count())) return;

    // Steady: the figures are worked out again a few seconds apart; in between the time
    // left counts down by itself, and each new estimate moves it a fifth of the way.
    if (!updated_at_ || seconds_between(*updated_at_, now) >= static_cast<double>(steady_for.count())) {
        const std::uint64_t left_files = reading.total - std::min(reading.total, reading.done);
        const std::optional<double> rate = rate_now(now, reading);
        const std::optional<double> per_file = bytes_per_file();
        const double files_per_second = static_cast<double>(reading.done - first.done) / span;
        // The bytes left at the rate of now; where the files carry no bytes (ZARVO has them
        // already), the files at the pace they were done.
        std::optional<double> estimate;
        if (per_file && *per_file > 0.0 && rate && *rate > 0.0) {
            estimate = static_cast<double>(left_files) * *per_file / *rate;
        } else if (!change_ && files_per_second > 0.0) {
            estimate = static_cast<double>(left_files) / files_per_second;
        }
        if (estimate) {
            shown_left_ = shown_left_
                              ? 0.8 * std::max(0.0, *shown_left_ - seconds_between(*updated_at_, now)) + 0.2 * *estimate
                              : *estimate;
        } else {
            shown_left_.reset();
        }
        shown_rate_ = rate;
        updated_at_ = now;
    }
    std::optional<double> left;
    if (shown_left_) left = std::max(0.0, *shown_left_ - seconds_between(*updated_at_, now));
    text_ = pace_text(left, shown_rate_);
}

std::string governing_text(const api::UploadSpeed& chosen, const api::PaceView& now) {
    switch (now.limit.kind) {
        case api::LimitKind::at_most: return "At most " + plain_mbit(now.limit.mbit) + " Mbit/s";
        case api::LimitKind::none:
            if (chosen.mode == api::SpeedMode::full) return "As fast as possible";
            return "Full speed: outside office hours";
        case api::LimitKind::automatic: break;
    }
    // At its ceiling the controller holds nothing back: the line has room for all of it.
    if (!now.bytes_per_second) return "Leaving room for the office: nothing held back now";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f Mbit/s", *now.bytes_per_second * 8.0 / 1e6);
    return "Leaving room for the office: about " + std::string(buffer) + " now";
}

std::vector<std::string> reading_lines(const std::vector<std::string>& reading, std::size_t most) {
    std::vector<std::string> lines;
    const std::size_t shown = std::min(reading.size(), most);
    lines.reserve(shown + 1);
    for (std::size_t i = 0; i < shown; ++i) lines.push_back("Reading " + reading[i]);
    if (const std::size_t rest = reading.size() - shown; rest > 0)
        lines.push_back("and " + api::format_count(static_cast<std::uint64_t>(rest)) +
                        (rest == 1 ? " more file" : " more files"));
    return lines;
}

}  // namespace shiftover::app
