#pragma once
// A server on 127.0.0.1 that answers every connection with the same bytes, a whole reply or
// something that is not one: it reads the request's head, answers and closes the connection.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace shiftover::testing {

class RawServer {
public:
    explicit RawServer(std::string reply);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Requests answered so far.
    int requests() const { return requests_.load(); }

private:
    std::string reply_;
    std::uintptr_t listener_ = 0;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// "HTTP/1.1 200 OK" with the content type and body, closing the connection after it.
std::string http_reply(const std::string& content_type, const std::string& body);

}  // namespace shiftover::testing
