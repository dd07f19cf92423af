#pragma once
// The upload rate that leaves room for the office's own traffic.
//
// How it works: every answer to a request of the run gives a round trip. The lowest round trip
// of the last few minutes (kept as the lowest of each minute, the oldest minute dropped as a
// new one starts) is the line with no queue; the lowest of the last four round trips (within
// half a second) is the line now. Their difference is the delay queued in front of the line,
// ours and everyone else's. While it stays under the target (25 ms) the rate grows, the faster
// the further under it is: by up to 15 % a second; by up to its whole a second while under nine
// tenths of the rate the last queue began at, and by 5 % a second just past that rate, where
// the line's edge was. It never grows beyond twice what the run really sent over the last ten
// round trips, so that it climbs only as fast as the answers can tell of a queue. Above the
// target the rate is cut in proportion to how far above it is (by at most 30 %), once each
// round trip of the queued line, since a cut shows in the queue only that much later. Another
// sender that fills the line pushes us down to the floor, never under it. On a line of its own
// the rate swings around the line's speed: the queue builds to a little over the target and
// empties again, so the base keeps being measured with no queue. Forgetting old minutes lets a
// path that became slower for good (a slow server, another route) become the new base instead
// of being taken for a full line forever. Time is passed in; a gap longer than the base window,
// or time going back by more than a second (a little out of order is only threads recording at
// once), starts the windows afresh.
//
// Round trips of different kinds see the line from different ends. The queue is read from
// those that cross the office's uplink: the small requests of the run (each timed from its
// first byte on a connection already made), and TCP's own measure only where its connection
// is shown to end at the server, its lowest round trip about the requests' lowest on a path
// long enough to tell (security software or a firewall that ends TCP on or next to this
// computer answers at once, and never shows the router's queue). Where TCP counts, the queue
// is the least the two agree on: the requests' time includes the server's work, and a busy
// server then is no full line. The uploads' answers tell of their own bodies' tails in this
// computer's buffers and of the server's disk as much as of the line: they never steer.
// While no round trip that counts comes, nothing changes.

// At the start, and whenever the windows start afresh, the rate doubles with each round trip
// of the line until the queue first reaches half the target: a line with nothing else on it
// is found within a few round trips instead of minutes of steady growth. A server that
// refuses requests for being too many at once (429, 503) halves the files in flight at once,
// and they stay at most there for a while.
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "api/token_bucket.h"

namespace shiftover::api {

// What a round trip measures.
enum class RoundTripKind {
    request,        // a small request's whole time
    upload_answer,  // from an upload's last byte to its answer
    connection,     // TCP's own measure of the connection
};
inline constexpr std::size_t round_trip_kinds = 3;

struct DelaySettings {
    std::chrono::nanoseconds target = std::chrono::milliseconds(25);
    double floor = bytes_per_second_of_mbit(0.25);  // bytes a second, as every rate here
    double ceiling = bytes_per_second_of_mbit(1000.0);
    double start = bytes_per_second_of_mbit(2.0);
    // Growth a second at the most, while the queue is empty: the larger of the two.
    double growth_share = 0.15;
    double growth_least = bytes_per_second_of_mbit(0.05);
    // The rate the last cut was made from is about the line's: under nine tenths of it the
    // rate grows by up to half of itself a second, back to it within a second; from there to a
    // tenth above it by up to 5 % a second, so that it finds the line's edge again without
    // running far past it before the queue shows. (Faster, a rate cut from one taken too
    // high, by buffers on this computer or a box that ends TCP, came back in one step to
    // three times the line's.)
    double regrow_to = 0.9;
    double regrow_share = 0.5;
    double probe_to = 1.1;
    double cut_from_kept = 0.85;  // of the rate to come back to, at each further cut of one queue
    double probe_share = 0.05;
    // Above the target the rate is cut once a round trip of the queued line (the base and the
    // queue): by this share for each target's worth above the target, at most by the deepest.
    double cut_share = 0.25;
    double deepest_cut = 0.3;
    // What the run sends is measured over ten round trips of the line (from 20 ms to half a
    // second); the rate grows to at most twice that, so it may double once each such time at
    // the most, whatever the quick start would do: a line's queue shows only once answers
    // to what was sent at the higher rate come back.
    std::chrono::nanoseconds sent_window = std::chrono::milliseconds(500);
    std::chrono::nanoseconds shortest_sent_window = std::chrono::milliseconds(20);
    int sent_window_round_trips = 10;
    // One step counts at most this much time, however long since the last round trip: large
    // files at a low rate are answered seconds apart, and the rate must still grow between.
    std::chrono::nanoseconds longest_step = std::chrono::seconds(5);
    // Round trips and bytes recorded by several threads arrive a little out of order: up to
    // this much older than the last counts as the same moment.
    std::chrono::nanoseconds out_of_order = std::chrono::seconds(1);
    std::chrono::nanoseconds base_bucket = std::chrono::minutes(1);
    std::size_t base_buckets = 5;  // the base is the lowest of the last five minutes
    // The line now: the lowest of a kind's last four round trips within half a second.
    std::size_t current_samples = 4;
    std::chrono::nanoseconds current_span = std::chrono::milliseconds(500);
    // The queue TCP's measure sees counts while its last round trip is this recent; the
    // requests' while theirs is `request_fresh` recent (files of tens of MB are asked about
    // seconds apart).
    std::chrono::nanoseconds kind_fresh = std::chrono::milliseconds(500);
    std::chrono::nanoseconds request_fresh = std::chrono::seconds(2);
    // TCP's connection is taken to end at the server when its lowest round trip is at least
    // half the requests' lowest, and the requests' lowest is at least this: nearer, a box
    // on this computer and the server cannot be told apart.
    std::chrono::nanoseconds end_to_end_shown_from = std::chrono::milliseconds(5);
    // Files in flight suggested: raised by a half (at least one) each `in_flight_step`
    // while the queue stays under half the target, lowered by four each step while it is
    // above the target.
    int fewest_in_flight = 8;
    int most_in_flight = 32;
    std::chrono::nanoseconds in_flight_step = std::chrono::milliseconds(500);
    // The quick start: the rate doubles each round trip of the line (each `quick_doubling`
    // at the least), at most doubling with one round trip recorded.
    bool quick_start = true;
    std::chrono::nanoseconds quick_doubling = std::chrono::milliseconds(10);
    // After a refusal for too many requests, the files in flight stay at most half the
    // number refused for this long; refusals within one `in_flight_step` count once.
    std::chrono::nanoseconds refusal_memory = std::chrono::minutes(5);
};

class DelayController {
public:
    explicit DelayController(DelaySettings settings = {});
    DelayController(const DelayController&) = delete;
    DelayController& operator=(const DelayController&) = delete;

    // After each answer of the run: how long it took, and when it came (the steady clock).
    // Round trips below zero are no measurement and are passed over. Thread-safe.
    void record_round_trip(std::chrono::nanoseconds round_trip, UploadClock::time_point now,
                           RoundTripKind kind = RoundTripKind::request);

    // The server refused a request for being one of too many at once (429 or 503) while
    // `in_flight` files were in flight. Thread-safe.
    void server_refused(UploadClock::time_point now, int in_flight);
    // The most files in flight the server is taken to accept at `now`: `most_in_flight`, or
    // less for a while after a refusal.
    int accepted_in_flight(UploadClock::time_point now) const;

    // Bytes of request bodies handed to the line at `now`. Thread-safe.
    void record_sent(std::uint64_t bytes, UploadClock::time_point now);

    // Bytes a second, from `floor` to `ceiling`; unchanged while no round trip comes.
    double rate() const;
    // Files in flight, from `fewest_in_flight` to `most_in_flight`.
    int in_flight() const;
    // The delay now queued in front of the line, as last worked out; none before a round trip.
    std::optional<std::chrono::nanoseconds> queueing_delay() const;
    std::optional<std::chrono::nanoseconds> base_delay() const;
    // When a round trip of `kind` was last recorded; none yet.
    std::optional<UploadClock::time_point> last_heard(RoundTripKind kind) const;

    const DelaySettings& settings() const { return settings_; }

private:
    struct Bucket {
        UploadClock::time_point started;
        std::chrono::nanoseconds lowest;
    };
    // The windows of one kind of round trip.
    struct Kind {
        std::deque<Bucket> base;
        std::deque<std::pair<UploadClock::time_point, std::chrono::nanoseconds>> current;
        std::optional<UploadClock::time_point> last;
        std::chrono::nanoseconds lowest{0};      // of the windows, as last worked out
        std::chrono::nanoseconds now_lowest{0};  // of the last few, as last worked out
    };
    bool connection_ends_at_server(UploadClock::time_point now) const;
    void start_afresh();
    void step(std::chrono::nanoseconds queue, std::chrono::nanoseconds elapsed, std::chrono::nanoseconds base,
              UploadClock::time_point now);

    const DelaySettings settings_;
    mutable std::mutex lock_;
    double rate_;
    int in_flight_;
    std::array<Kind, round_trip_kinds> kinds_;
    std::optional<UploadClock::time_point> last_;
    std::optional<UploadClock::time_point> in_flight_changed_;
    std::optional<std::chrono::nanoseconds> queue_;
    bool quick_ = true;
    std::optional<UploadClock::time_point> stepped_;  // the last step
    std::optional<UploadClock::time_point> last_cut_;
    std::optional<double> cut_from_;
    std::optional<UploadClock::time_point> sent_since_;
    double sent_bytes_ = 0;
    std::optional<double> sent_rate_;
    std::optional<std::chrono::nanoseconds> line_base_;  // as last worked out
    std::chrono::nanoseconds sent_window_locked() const;
    int accepted_locked(UploadClock::time_point now) const;
    // After a refusal: the most files in flight from then on, and when it came.
    std::optional<int> refused_at_;
    std::optional<UploadClock::time_point> refused_when_;
};

}  // namespace shiftover::api
