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
#include "support/raw_server.h"

namespace test {

// What a handler saw of one request.
struct Seen {
    std::string method;
    std::string path;
    std::string query_name;    // the raw query text after "?"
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

using RawServer = shiftover::testing::RawServer;

// A connection to `address` through the program's own HTTP client (direct, no proxy).
shiftover::api::Connection connection_to(const std::string& address, const std::string& key = "test-key");
// The same through the proxy `proxy` (a proxy text such as "http://127.0.0.1:3128").
shiftover::api::Connection connection_through(const std::string& address, const std::string& proxy);

std::string header(const Seen& seen, const std::string& name);

}  // namespace test
