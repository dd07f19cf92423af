/*
 * Sends one request over a new TCP connection and collects the reply, and also offers a few
 * helpers for sockets made elsewhere. tcp_exchange starts Winsock, resolves the host, connects
 * within a limit, sends the whole request, then reads until the peer closes, a read fails or times
 * out, or max_bytes is reached. Its socket is closed on every return path by the Socket wrapper.
 */
#include "platform/tcp.h"

// SIO_TCP_INFO and its structure are declared for Windows 10 version 1703 and later; the
// program runs on earlier versions of Windows 10 as well, where the call fails and no
// measure is given.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003  // NTDDI_WIN10_RS2
#endif

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>
#include <mutex>

namespace shiftover::platform {
namespace {

void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

struct Socket {
    SOCKET s = INVALID_SOCKET;
    ~Socket() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

// A blocking connect has no timeout parameter, so the socket is made non-blocking for the attempt
// and WSAPoll does the waiting; zero from it means the limit ran out.
bool connect_within(SOCKET s, const sockaddr* addr, int len, std::chrono::milliseconds limit) {
    u_long nonblocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return false;
    if (connect(s, addr, len) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
        WSAPOLLFD p{};
        p.fd = s;
        p.events = POLLOUT;
        if (WSAPoll(&p, 1, static_cast<INT>(limit.count())) <= 0) return false;
        // A poll result above zero only says the attempt ended; SO_ERROR tells a made connection
        // (0) from a refused one.
        int error = 0;
        int elen = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &elen) != 0 || error != 0)
            return false;
    }
    // Back to blocking mode, because the send and receive timeouts set later apply to blocking
    // calls.
    u_long blocking = 0;
    return ioctlsocket(s, FIONBIO, &blocking) == 0;
}

}  // namespace

std::optional<std::string> tcp_exchange(const std::string& host, std::uint16_t port, std::string_view request,
                                        std::size_t max_bytes, const TcpLimits& limits) {
    start_winsock();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    Socket s;
    s.s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    const bool connected = s.s != INVALID_SOCKET &&
                           connect_within(s.s, found->ai_addr, static_cast<int>(found->ai_addrlen), limits.connect);
    // Freed only after the connect, which reads the address out of this list.
    freeaddrinfo(found);
    if (!connected) return std::nullopt;

    // The limit holds for each send or recv separately, not for the whole exchange; zero would
    // mean waiting without limit.
    const DWORD ms = static_cast<DWORD>(limits.io.count());
    if (setsockopt(s.s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0 ||
        setsockopt(s.s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0)
        return std::nullopt;

    std::size_t sent = 0;
    while (sent < request.size()) {
        // send may take only part of the data, so the loop goes on from the first unsent byte.
        const int n = send(s.s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(n);
    }
    std::string received;
    char buffer[4096];
    while (received.size() < max_bytes) {
        // Never asks for more than is still allowed: with max_bytes 5000 and 4096 already
        // received, the next read asks for 904.
        const int want = static_cast<int>(std::min(sizeof buffer, max_bytes - received.size()));
        const int n = recv(s.s, buffer, want, 0);
        // A close, an error and a timeout all end the reading alike, and what came so far is
        // returned, possibly an empty string.
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

std::optional<std::chrono::microseconds> tcp_round_trip(SocketHandle socket) {
    // Version 0 of the structure SIO_TCP_INFO fills (Windows 10, version 1703, and later);
    // an older system refuses the call and gives no measure.
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned,
                 nullptr, nullptr) != 0 ||
        returned < sizeof info || info.RttUs == 0)
        return std::nullopt;
    return std::chrono::microseconds(info.RttUs);
}

bool is_network_down_error(long os_error) {
    return os_error == WSAENETUNREACH || os_error == WSAENETDOWN || os_error == WSAEHOSTUNREACH;
}

bool close_socket(SocketHandle socket) { return closesocket(static_cast<SOCKET>(socket)) == 0; }

}  // namespace shiftover::platform
