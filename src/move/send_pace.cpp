#include "move/send_pace.h"

#include <cmath>
#include <cstdio>

namespace shiftover::app {
namespace {

double seconds_between(PaceClock::time_point a, PaceClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::string units(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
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
    shown_left_.reset();
    shown_rate_.reset();
    updated_at_.reset();
    text_.reset();
}

void SendPace::record(PaceClock::time_point now, const PaceReading& reading) {
    // A new run (its counts start again), the start of sending files, or a pause: what was
    // seen before says nothing about what comes.
    const bool new_run = last_ && (reading.done < last_->done || reading.total != last_->total);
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

    samples_.push_back({now, reading.done, reading.bytes_sent});
    while (samples_.size() > 2 && seconds_between(samples_[1].at, now) >= static_cast<double>(window.count()))
        samples_.pop_front();
    const Sample& first = samples_.front();
    const double span = seconds_between(first.at, now);
    if (span < static_cast<double>(first_seconds.count())) return;

    // Steady: the figures are worked out again a few seconds apart; in between the time
    // left counts down by itself, and each new estimate moves it a fifth of the way.
    if (!updated_at_ || seconds_between(*updated_at_, now) >= static_cast<double>(steady_for.count())) {
        const double files_per_second = static_cast<double>(reading.done - first.done) / span;
        if (files_per_second > 0.0) {
            const double estimate = static_cast<double>(reading.total - std::min(reading.total, reading.done)) /
                                    files_per_second;
            shown_left_ = shown_left_
                              ? 0.8 * std::max(0.0, *shown_left_ - seconds_between(*updated_at_, now)) + 0.2 * estimate
                              : estimate;
        } else {
            shown_left_.reset();
        }
        shown_rate_ = static_cast<double>(reading.bytes_sent - first.bytes) / span;
        updated_at_ = now;
    }
    std::optional<double> left;
    if (shown_left_) left = std::max(0.0, *shown_left_ - seconds_between(*updated_at_, now));
    text_ = pace_text(left, shown_rate_);
}

}  // namespace shiftover::app
