/*
 * Holds a run while its requests fail for an outage, so that one thread asks again and the others
 * wait. The first thread into wait_out sets holding_ under lock_, asks without the lock, then
 * clears the flag and wakes the rest, which wait in wait_for_word from pass or wait_out. The waits
 * between asks come from hold_wait, and asks_reached_ carries their progress from one hold to the
 * next until answered() sets it to zero.
 */
#include "api/outage_hold.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace shiftover::api {
namespace {

// How often a thread waiting for the asker's word looks whether the run was stopped.
constexpr std::chrono::milliseconds stop_look{100};

std::string two_digits(int value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

}  // namespace

AwayWho away_who(const ApiError& error) {
    switch (error.kind) {
        case ErrorKind::proxy: return AwayWho::proxy;
        case ErrorKind::network: return AwayWho::network;
        case ErrorKind::answer: return AwayWho::zarvo_busy;
        default: return AwayWho::zarvo;
    }
}

std::string hold_line(AwayWho who, const std::string& proxy, const std::optional<platform::LocalReading>& since) {
    const std::string at = since ? " since " + two_digits(since->hour) + ":" + two_digits(since->minute) : "";
    switch (who) {
        case AwayWho::proxy: {
            const std::string name = proxy.empty() ? std::string("The office's proxy") : "The proxy " + proxy;
            return name +
                   (since ? " has not let the move through" + at : std::string(" is not letting the move through")) +
                   ". The move goes on by itself as soon as it does.";
        }
        case AwayWho::network:
            return std::string(since ? "This computer has had no network" + at : "This computer has no network") +
                   ". The move goes on by itself as soon as it is back.";
        case AwayWho::zarvo_busy:
            return std::string(since ? "ZARVO has been unavailable" + at : "ZARVO is unavailable") +
                   ". The move goes on by itself as soon as it answers.";
        case AwayWho::zarvo: break;
    }
    return std::string(since ? "ZARVO has not answered" + at : "ZARVO is not answering") +
           ". The move goes on by itself as soon as it answers.";
}

// Below five asks the wait is a power of two, so the shift stays small. `retry_after` can only
// lengthen it: 10 s replaces 1 s on the first ask but loses to 16 s on the fifth, and 600 s is cut
// to 300 s.
std::chrono::seconds hold_wait(std::size_t asks_so_far, std::optional<std::chrono::seconds> retry_after) {
    constexpr std::chrono::seconds longest{30};
    constexpr std::chrono::seconds longest_asked{300};
    std::chrono::seconds wait = longest;
    if (asks_so_far < 5) wait = std::chrono::seconds(std::int64_t{1} << asks_so_far);
    if (retry_after && *retry_after > wait) wait = std::min(*retry_after, longest_asked);
    return wait;
}

void wait_in_pieces(std::chrono::seconds wait, const std::function<bool()>& stopped) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!stopped()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, stop_look));
    }
}

OutageHold::OutageHold(HoldWorld world, const std::atomic<bool>& stop) : world_(std::move(world)), stop_(stop) {}

void OutageHold::answered() {
    if (asks_reached_.load(std::memory_order_relaxed) != 0) asks_reached_.store(0);
}

bool OutageHold::holding() const {
    std::lock_guard lock(lock_);
    return holding_;
}

std::uint64_t OutageHold::holds() const {
    std::lock_guard lock(lock_);
    return episode_;
}

// Called with lock_ held; wait_for releases it while sleeping. The episode number matters when a
// hold ends and another begins before this thread wakes: it leaves at its own hold's end instead
// of waiting through the next. Setting the stop flag does not notify changed_, hence the timed
// wait.
bool OutageHold::wait_for_word(std::unique_lock<std::mutex>& lock, std::uint64_t episode) {
    while (holding_ && episode_ == episode) {
        if (stop_.load()) return false;
        changed_.wait_for(lock, stop_look);
    }
    return !stop_.load();
}

bool OutageHold::pass() {
    std::unique_lock lock(lock_);
    if (!holding_) return !stop_.load();
    return wait_for_word(lock, episode_);
}

bool OutageHold::wait_out(const ApiError& error) {
    {
        std::unique_lock lock(lock_);
        // Another thread already asks for the run: its word ends this wait too.
        if (holding_) return wait_for_word(lock, episode_);
        // Set under the same lock as the check above, so two threads cannot both become the asker.
        holding_ = true;
        ++episode_;
    }
    // Runs without the lock, so that pass, holding and holds are not blocked for the length of an
    // ask.
    const bool answered = ask_until_answered(error);
    {
        // The line goes with this hold, before another can begin and show its own.
        std::lock_guard lock(lock_);
        holding_ = false;
        if (world_.show) world_.show(std::nullopt);
    }
    changed_.notify_all();
    return answered && !stop_.load();
}

bool OutageHold::ask_until_answered(ApiError error) {
    const std::optional<platform::LocalReading> since = world_.local_time ? world_.local_time() : std::nullopt;
    AwayWho who = away_who(error);
    std::string proxy = error.proxy;
    if (world_.show) world_.show(hold_line(who, proxy, since));
    const std::size_t first = asks_reached_.load();
    for (std::size_t asks = first;; ++asks) {
        // Stored before the wait and kept after success: a hold answered on its third ask leaves
        // 3, so the next one starts at 8 s unless answered() came between.
        asks_reached_.store(asks + 1);
        if (stop_.load()) return false;
        world_.wait(hold_wait(asks, error.retry_after), stop_);
        if (stop_.load()) return false;
        // `asks - first` counts the failed asks of this hold; at 6 the search runs before the
        // seventh ask. The first test is needed because 0 % 6 is zero too.
        if (asks > first && (asks - first) % asks_between_searches == 0 && world_.search_again) world_.search_again();
        if (world_.close_idle) world_.close_idle();
        std::optional<ApiError> still = world_.ask();
        if (!still) return true;
        // A failure of the request itself (ZARVO answers, but not to this question) ends the hold:
        // the run's own requests then meet their own answers.
        if (!is_outage(*still)) return true;
        error = std::move(*still);
        // `since` stays the start of the hold; the line is shown again only when the cause or the
        // proxy changes.
        if (const AwayWho now = away_who(error); now != who || error.proxy != proxy) {
            who = now;
            proxy = error.proxy;
            if (world_.show) world_.show(hold_line(who, proxy, since));
        }
    }
}

}  // namespace shiftover::api
