#pragma once
// A TCP relay on 127.0.0.1 that holds every piece of data it forwards, in each
// direction, for a fixed time before passing it on: a long network path on loopback,
// for machines whose kernel has no netem.
#include <chrono>
#include <cstdint>
#include <memory>

namespace bench {

class DelayRelay {
public:
    // Forwards connections made to port() to 127.0.0.1:target_port, adding `delay` to
    // each direction. Throws std::runtime_error when it cannot listen.
    DelayRelay(std::uint16_t target_port, std::chrono::milliseconds delay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    std::uint16_t port() const;
    // Connections accepted so far: a client that reuses its connections opens few.
    std::uint64_t connections() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace bench
