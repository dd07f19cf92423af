/*
 * Answers each connection on a loopback port with the same fixed bytes, whatever was asked. The
 * constructor opens the socket and starts one thread, which serves one connection at a time; the
 * destructor sets stop_, joins that thread and only then closes the listener it uses.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/raw_server.h"

namespace shiftover::testing {

RawServer::RawServer(std::string reply) : reply_(std::move(reply)) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one, which getsockname then reports.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    listener_ = static_cast<std::uintptr_t>(listener);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, listener] {
        while (!stop_) {
            pollfd p{listener, POLLIN, 0};
            // Wakes every 50 ms to look at stop_; a blocking accept would hold up the destructor.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::string head;
            char buffer[4096];
            // The blank line may arrive split over two reads, so all the text so far is searched.
            // A client silent for two seconds is answered anyway.
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd r{fd, POLLIN, 0};
                if (::poll(&r, 1, 2000) <= 0) break;
                const auto n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            ++requests_;
            // MSG_NOSIGNAL: a client that has gone must not end the test program with SIGPIPE.
            [[maybe_unused]] const auto sent = ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    });
}

RawServer::~RawServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(static_cast<int>(listener_));
}

}  // namespace shiftover::testing
