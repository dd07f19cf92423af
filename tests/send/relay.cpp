/*
 * Forwards bytes both ways between clients and a server on this computer, and breaks that traffic
 * on demand. One thread accepts connections, and each one that reaches the target port gets a pump
 * thread that carries both directions. set() changes the shared mode while these threads run; they
 * check it as they go, and wake at least every 50 ms to notice stop_. Paired sockets stay open
 * until the destructor has joined the pumps.
 */
#include "relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace sendtest {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// send() may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a closed
// peer into a false result instead of a SIGPIPE that could end the process.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Relay::Relay(int target_port, std::optional<std::uint64_t> cut_after)
    : target_port_(target_port), cut_after_(cut_after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0)
        throw std::runtime_error("relay: cannot listen");
    // Binding to port 0 let the system pick a free port, so the real number has to be asked for.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

Relay::~Relay() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // With the acceptor gone, sockets_ and pumps_ can no longer grow while the loops below walk
    // them.
    acceptor_.join();
    ::close(listener_);
    {
        std::lock_guard guard(lock_);
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& pump : pumps_) pump.join();
    // Closed only after the joins: a descriptor closed earlier could be reused while a pump still
    // polls it.
    for (int fd : sockets_) ::close(fd);
}

std::string Relay::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Relay::set(Mode mode) {
    mode_ = mode;
    generation_.fetch_add(1);
}

void Relay::accept_loop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (mode_.load() == Mode::away) {
            // Reset at once, as a restarting server or a dead proxy does.
            linger off{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
            ::close(client);
            refused_.fetch_add(1);
            continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target = loopback(target_port_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        std::lock_guard guard(lock_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        // The pump compares this number with the current one: a later set() to away cuts the
        // connection, while one to answers_lost leaves it open until the server next answers.
        const std::uint64_t generation = generation_.load();
        pumps_.emplace_back([this, client, server, generation] { pump(client, server, generation); });
    }
}

void Relay::pump(int client, int server, std::uint64_t generation) {
    std::uint64_t towards_server = 0;
    char buffer[65536];
    // Cut off by the relay (its mode or its cut), not ended by either side: the client sees a reset.
    bool cut = false;
    for (;;) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) < 0) break;
        if (stop_) break;
        // Going away cuts what was open; answers lost are lost from the next answer on.
        if (generation_.load() != generation && mode_.load() == Mode::away) {
            cut = true;
            break;
        }
        if (p[0].revents != 0) {
            std::size_t want = sizeof buffer;
            const bool armed = cut_after_ && cuts_.load() == 0;
            // Reads no further than the cut: with cut_after_ at 100000 and 65536 bytes already
            // forwarded, the next read asks for at most 34464.
            if (armed && *cut_after_ > towards_server)
                want = std::min<std::uint64_t>(want, *cut_after_ - towards_server);
            const ssize_t n = ::recv(client, buffer, want, 0);
            if (n <= 0 || !send_all(server, buffer, static_cast<std::size_t>(n))) break;
            towards_server += static_cast<std::uint64_t>(n);
            // Several pumps may be armed at once; fetch_add returns 0 to just one of them, so a
            // single connection is cut and the others carry on.
            if (armed && towards_server >= *cut_after_ && cuts_.fetch_add(1) == 0) break;
        }
        if (p[1].revents != 0) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            if (mode_.load() == Mode::answers_lost) {
                // The server did its work; its answer goes nowhere.
                answers_cut_.fetch_add(1);
                cut = true;
                break;
            }
            if (!send_all(client, buffer, static_cast<std::size_t>(n))) break;
        }
    }
    if (cut) {
        linger off{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
}

}  // namespace sendtest
