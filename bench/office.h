#pragma once
// An office beside the move on the same uplink: a small request every 100 ms, each timed
// from its first byte sent to the last byte of its answer, and optionally a bulk upload of
// its own. Its traffic goes through a route of the move's relay to a small endpoint on
// 127.0.0.1, so that it waits in the same router buffer as the move's.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delay_relay.h"

namespace bench {

// Listens on 127.0.0.1 and answers every line it reads with a line of `answer_bytes`; bytes
// that end no line (a bulk upload) are read and dropped. Throws std::runtime_error when it
// cannot listen.
class OfficeEndpoint {
public:
    OfficeEndpoint();
    ~OfficeEndpoint();
    OfficeEndpoint(const OfficeEndpoint&) = delete;
    OfficeEndpoint& operator=(const OfficeEndpoint&) = delete;

    std::uint16_t port() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

inline constexpr std::size_t office_request_bytes = 400;
inline constexpr std::size_t office_answer_bytes = 1000;

class Office {
public:
    // The office's traffic goes to 127.0.0.1:port (a route of the relay to the endpoint).
    explicit Office(std::uint16_t port, std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    ~Office();  // stops both
    Office(const Office&) = delete;
    Office& operator=(const Office&) = delete;

    // The small requests, one each interval over one connection; one still unanswered when
    // the next is due delays it (the office waits for its page, then asks again).
    void start_requests();
    void start_bulk();
    void stop_bulk();
    void stop();

    // Round trips in milliseconds of the requests sent from `from` up to `to`.
    std::vector<double> round_trips(RelayClock::time_point from, RelayClock::time_point to) const;
    // Requests made so far, answered or not.
    std::size_t requests() const;
    // What went wrong with the office's own traffic, if anything did.
    std::optional<std::string> error() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace bench
