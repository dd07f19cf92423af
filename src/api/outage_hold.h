#pragma once
// Waiting out ZARVO, or the way to it, being away.
//
// A run's requests that fail because nothing answers (ZARVO restarting, the office's proxy or
// line down, a gateway saying 502-504, a server too busy) do not fail their files: the run
// holds. The first thread to meet the outage asks ZARVO again now and then with one light
// request, at waits growing to at most 30 s (longer only where the answer asked for it), and
// looks for a way again every few asks; every other thread waits for its word before it makes
// a request of its own. A pause ends every wait at once.
//
// Threads: any of the run's threads call `pass` and `wait_out`, several at a time; the
// world's functions are called on the asking thread, outside the hold's lock, except `show`
// clearing the line as the hold ends (it must not take a lock that is held while calling in).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "api/client.h"
#include "platform/local_time.h"

namespace shiftover::api {

// Who is away, as a hold's line names it.
enum class AwayWho : std::uint8_t { zarvo, zarvo_busy, proxy, network };
AwayWho away_who(const ApiError& error);

// "ZARVO has not answered since 14:02. The move goes on by itself as soon as it answers." and
// its kin for the proxy and this computer's network; without a time, "… is not answering …".
std::string hold_line(AwayWho who, const std::string& proxy, const std::optional<platform::LocalReading>& since);

// The waits between asks: 1, 2, 4, 8, 16, then 30 s; an answer's Retry-After is honoured up to
// five minutes.
std::chrono::seconds hold_wait(std::size_t asks_so_far, std::optional<std::chrono::seconds> retry_after);

// Really waits `wait` on the calling thread, in pieces of a tenth of a second, ending early once
// `stopped()` holds: how a run's hold and a step's wait sleep.
void wait_in_pieces(std::chrono::seconds wait, const std::function<bool()>& stopped);

// How many failed asks come between two searches for a way.
inline constexpr std::size_t asks_between_searches = 6;

struct HoldWorld {
    // Asks ZARVO once whether it answers: nothing when it does, the error when it does not.
    std::function<std::optional<ApiError>()> ask;
    // Waits `wait`, or less once `stop` is set.
    std::function<void(std::chrono::seconds wait, const std::atomic<bool>& stop)> wait;
    // The local time now, for the line's "since"; nothing when the system cannot say.
    std::function<std::optional<platform::LocalReading>()> local_time;
    // Shows the hold's line, or clears it (nothing).
    std::function<void(std::optional<std::string>)> show;
    // Looks for a way to ZARVO again (the office's proxy changed, a VPN came up); may be empty.
    std::function<void()> search_again;
    // Closes the connections kept between requests, before each ask: those left from before the
    // outage are most likely dead, and a proxy that takes only so many connections would have
    // no place for the ask while they stay open. May be empty.
    std::function<void()> close_idle;
};

class OutageHold {
public:
    OutageHold(HoldWorld world, const std::atomic<bool>& stop);
    OutageHold(const OutageHold&) = delete;
    OutageHold& operator=(const OutageHold&) = delete;

    // Before a request: returns at once unless the run holds, else once ZARVO answers again.
    // False when the run was stopped.
    bool pass();

    // After `error`, an outage, ended a request: holds the run until ZARVO answers again (true:
    // the request may be made again), or until the run is stopped (false).
    bool wait_out(const ApiError& error);

    // A request of the run was answered for itself: the next hold starts again from the shortest
    // wait. Until then, a hold that follows one ended by ZARVO's answer to the light request alone
    // (a server that answers that, but not the run's own requests) goes on from the waits the last
    // one had reached.
    void answered();

    // Whether the run holds now, and how many holds it has had.
    bool holding() const;
    std::uint64_t holds() const;

private:
    bool wait_for_word(std::unique_lock<std::mutex>& lock, std::uint64_t episode);
    bool ask_until_answered(ApiError error);

    HoldWorld world_;
    const std::atomic<bool>& stop_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::uint64_t episode_ = 0;
    std::atomic<std::size_t> asks_reached_{0};
};

}  // namespace shiftover::api
