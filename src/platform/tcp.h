#pragma once
// One plain TCP exchange: connect, send a request, read what comes back; and what the system
// knows of a connection this process holds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shiftover::platform {

struct TcpLimits {
    std::chrono::milliseconds connect{8000};  // to open the connection
    std::chrono::milliseconds io{8000};       // for each read and each write
};

// Resolves host and port, connects to the first address the resolver gives, sends request
// and reads until the peer closes, a read fails or times out, or max_bytes have arrived
// (a failed read keeps what was read before it). Nothing when resolving, connecting,
// setting the time-outs or writing fails.
std::optional<std::string> tcp_exchange(const std::string& host, std::uint16_t port, std::string_view request,
                                        std::size_t max_bytes, const TcpLimits& limits);

// A connected socket as the system names it: a descriptor on POSIX systems, a SOCKET on
// Windows, widened to one type.
using SocketHandle = std::uint64_t;

// The round trip the system's TCP stack measures on `socket` now (its smoothed estimate),
// or nothing where the system does not give one or the socket is not a TCP connection.
std::optional<std::chrono::microseconds> tcp_round_trip(SocketHandle socket);

// Whether the system's error of a failed connection attempt (errno on POSIX systems, a
// WSA code on Windows) says this computer has no network, or no route to the address.
bool is_network_down_error(long os_error);

// Closes a socket this process opened; false when the system refuses.
bool close_socket(SocketHandle socket);

}  // namespace shiftover::platform
