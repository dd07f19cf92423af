#pragma once
// TCP on 127.0.0.1 for the bench's relay and office: listening on a port the system picks,
// connecting to a port, and sending small pieces at once.
#include <cstdint>

namespace bench {

// A listening socket on 127.0.0.1, its port in `port`; -1 when it cannot be made.
int listen_on_loopback(std::uint16_t& port, int backlog);
// A socket connected to 127.0.0.1:`port`; -1 when the connection fails.
int connect_loopback(std::uint16_t port);
// Small writes leave at once (no Nagle delay).
void no_delay(int fd);

}  // namespace bench
