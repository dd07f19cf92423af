#pragma once
// Servers for the API tests, on 127.0.0.1 and a free port, stopped when they go out of scope.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "api/connection.h"

namespace test {

// What a handler saw of one request.
struct Seen {
    std::string method;
    std::string path;
    std::string query_name;  // the raw query text after "?"
    httplib::Headers headers;  // names compared without case
    std::string body;
};

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& http() { return server_; }
    // Starts listening; the routes must be set before.
    void start();
    std::string address() const;

    // Every request answered so far, in order.
    std::vector<Seen> seen();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex lock_;
    std::vector<Seen> seen_;
};

// A server that answers every connection with `reply` as raw bytes, then closes it.
class RawServer {
public:
    explicit RawServer(std::string reply);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;
    std::string address() const;

private:
    int listener_ = -1;
    int port_ = 0;
    std::string reply_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A connection to `address` through the program's own HTTP client (direct, no proxy).
shiftover::api::Connection connection_to(const std::string& address, const std::string& key = "test-key");

std::string header(const Seen& seen, const std::string& name);

}  // namespace test
