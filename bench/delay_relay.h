#pragma once
// A TCP relay on 127.0.0.1 that stands for a long network path, for machines whose
// kernel has no netem: every byte it forwards is held for a fixed delay in each
// direction and, when a rate is given, paced through a link shared by every connection,
// with a bounded queue in front of it, so that a sender waits as it would behind a
// router's buffer instead of each piece simply arriving late.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace bench {

using RelayClock = std::chrono::steady_clock;

// One direction of a link: bytes leave one after another at the rate, and are admitted
// only while what waits to leave fits in the queue. Time is passed in; not thread-safe.
class LinkPacer {
public:
    // bytes_per_second 0: not limited (everything leaves at once, nothing waits).
    LinkPacer(double bytes_per_second, std::size_t queue_bytes);

    struct Admission {
        bool admitted = false;
        // Admitted: when the last of the bytes has left the link. Not admitted: when the
        // queue will have room for them.
        RelayClock::time_point at;
    };
    // `size` bytes offered at `now`; a piece larger than the queue is admitted once the
    // queue is empty.
    Admission admit(std::size_t size, RelayClock::time_point now);

    // Whether bytes are still leaving at `now`.
    bool busy(RelayClock::time_point now) const { return limited() && free_at_ > now; }
    bool limited() const { return rate_ > 0; }
    // Time the link spent sending the bytes admitted so far.
    double busy_seconds() const { return busy_seconds_; }

private:
    double rate_;
    std::size_t queue_bytes_;
    RelayClock::time_point free_at_{};  // when everything admitted so far has left
    double busy_seconds_ = 0;
};

struct PathShape {
    std::chrono::milliseconds delay{0};  // added in each direction
    double up_bytes_per_second = 0;      // client to server; 0: not limited
    double down_bytes_per_second = 0;    // server to client; 0: not limited
    // What a limited direction holds before a sender must wait, as time at its rate.
    std::chrono::milliseconds queue{25};
};

// Totals of one route since the relay started.
struct RelayTotals {
    std::uint64_t connections = 0;
    std::uint64_t up_bytes = 0;
    std::uint64_t down_bytes = 0;
    double up_busy_seconds = 0;  // time the limited up direction spent sending, for every route
};

// What the path is doing at one moment, for the connections of the first route (the
// link's business is every route's).
struct RelayMoment {
    bool up_busy = false;  // the limited up direction is sending
    unsigned sending = 0;  // connections with request bytes on their way to the server
    unsigned waiting = 0;  // connections whose bytes have all arrived and that wait for an answer
};

class DelayRelay {
public:
    // Forwards connections made to port() to 127.0.0.1:target_port through `shape`: the
    // first route. `shape.queue` is the router's buffer in front of each limited direction.
    // Throws std::runtime_error when it cannot listen.
    DelayRelay(std::uint16_t target_port, PathShape shape);
    DelayRelay(std::uint16_t target_port, std::chrono::milliseconds delay)
        : DelayRelay(target_port, PathShape{delay}) {}
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // Another route through the same link, to 127.0.0.1:target_port: its traffic is paced,
    // queued and delayed with the first route's, as another computer's behind the same
    // router. The port to connect to; throws std::runtime_error when it cannot listen.
    std::uint16_t add_route(std::uint16_t target_port);

    std::uint16_t port() const;  // the first route's
    // Connections of the first route accepted so far: a client that reuses its connections
    // opens few.
    std::uint64_t connections() const;
    // Routes count from 0, the first, in the order they were made.
    RelayTotals totals(std::size_t route = 0) const;
    RelayMoment moment() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace bench
