/*
 * Makes one bounded TCP exchange and answers questions about sockets held elsewhere. An exchange
 * resolves the host, connects in non-blocking mode under a time limit, returns the socket to
 * blocking mode with time-outs for each call, sends the whole request and collects the reply up to
 * a size cap. The remaining functions work on a bare handle or error number and share no state
 * with it.
 */
#include "platform/tcp.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace shiftover::platform {
namespace {

// Owns the descriptor, so each early return in the exchange closes it. It must not be copied: both
// copies would close the same number.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// On failure the descriptor may be left non-blocking; the caller is expected to close it then.
bool connect_within(int fd, const sockaddr* addr, socklen_t len, std::chrono::milliseconds limit) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    if (::connect(fd, addr, len) != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        int rc = 0;
        do {
            rc = ::poll(&p, 1, static_cast<int>(limit.count()));
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return false;
        // Poll also reports a refused connection as ready, so the outcome has to be read from
        // SO_ERROR.
        int error = 0;
        socklen_t elen = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &elen) != 0 || error != 0) return false;
    }
    // The send and receive time-outs set later rely on blocking mode.
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

std::optional<std::string> tcp_exchange(const std::string& host, std::uint16_t port, std::string_view request,
                                        std::size_t max_bytes, const TcpLimits& limits) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    Socket s;
    s.fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    // The address points into the resolver's list, so the list is freed only after the attempt.
    const bool connected = s.fd >= 0 && connect_within(s.fd, found->ai_addr, found->ai_addrlen, limits.connect);
    ::freeaddrinfo(found);
    if (!connected) return std::nullopt;

    timeval tv{};
    // 1500 ms becomes 1 s and 500000 µs. A limit of 0 would mean no time-out at all.
    tv.tv_sec = static_cast<time_t>(limits.io.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limits.io.count() % 1000) * 1000);
    if (::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return std::nullopt;

    std::size_t sent = 0;
    while (sent < request.size()) {
        // Send may take only part of the request, hence the offset. MSG_NOSIGNAL turns a closed
        // peer into an error instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(n);
    }

    std::string received;
    char buffer[4096];
    while (received.size() < max_bytes) {
        // With a cap of 5000, a full first read of 4096 leaves at most 904 for the next.
        const std::size_t want = std::min(sizeof buffer, max_bytes - received.size());
        const ssize_t n = ::recv(s.fd, buffer, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

std::optional<std::chrono::microseconds> tcp_round_trip(SocketHandle socket) {
#if defined(__linux__)
    // A larger value would be narrowed to some other descriptor number.
    if (socket > static_cast<SocketHandle>(0x7fffffff)) return std::nullopt;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // A connection with nothing acknowledged yet has no measure.
    if (length < sizeof info || info.tcpi_rtt == 0) return std::nullopt;
    return std::chrono::microseconds(info.tcpi_rtt);
#else
    (void)socket;
    return std::nullopt;
#endif
}

bool is_network_down_error(long os_error) {
    return os_error == ENETUNREACH || os_error == ENETDOWN || os_error == EHOSTUNREACH;
}

bool close_socket(SocketHandle socket) {
    if (socket > static_cast<SocketHandle>(0x7fffffff)) return false;
    return ::close(static_cast<int>(socket)) == 0;
}

}  // namespace shiftover::platform
