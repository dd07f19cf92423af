/*
 * Serves one fixed reply from a thread of its own. The constructor binds and listens before it
 * starts the thread, so a client can connect as soon as the object exists. The thread takes
 * connections one after another, and the destructor ends it by closing the listener.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "support/raw_server.h"

namespace shiftover::testing {

RawServer::RawServer(std::string reply) : reply_(std::move(reply)) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    // The port stays 0, so the system picks a free one, which getsockname reads back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 8) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    listener_ = s;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            SOCKET client = ::accept(static_cast<SOCKET>(listener_), nullptr, nullptr);
            if (client == INVALID_SOCKET) return;  // the listener was closed
            // In milliseconds, for each recv: a silent client cannot block the thread for good.
            const DWORD limit = 5000;
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
            std::string request;
            char buffer[4096];
            // Searches all that has arrived, since the blank line may be split between two reads.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = ::recv(client, buffer, sizeof buffer, 0);
                // The client closed, failed or timed out; it is still counted and answered.
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // Counted before the reply is sent, so a client holding its reply finds itself in
            // requests().
            ++requests_;
            ::send(client, reply_.data(), static_cast<int>(reply_.size()), 0);
            ::shutdown(client, SD_SEND);
            ::closesocket(client);
        }
    });
}

RawServer::~RawServer() {
    stop_ = true;
    ::closesocket(static_cast<SOCKET>(listener_));
    // Joining comes after the close, which makes a blocked accept return; a connection being
    // served is finished first.
    thread_.join();
}

}  // namespace shiftover::testing
