#pragma once
// A tiny HTTP server on 127.0.0.1 for the Windows tests: it answers every request with
// the same reply until it is destroyed.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace windows_test {

class LoopbackServer {
public:
    // `reply` is sent whole (status line, headers and body) to every request.
    explicit LoopbackServer(std::string reply);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }

private:
    std::string reply_;
    std::uintptr_t listener_;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// "HTTP/1.1 200 OK" with the content type and body, closing the connection after it.
std::string http_reply(const std::string& content_type, const std::string& body);

}  // namespace windows_test
