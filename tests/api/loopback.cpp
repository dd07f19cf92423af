/*
 * Runs an HTTP server on a thread of its own and keeps a copy of the requests it handles, so that
 * a test can check what reached it. The constructor installs the recording hook, start() binds a
 * port and waits until the listener runs, and the destructor stops it and joins the thread. The
 * server's threads add to the record while the test copies it, so both sides take the same mutex.
 * The connection helpers are separate from the server and throw when no client can be made.
 */
#include "loopback.h"

#include <chrono>
#include <stdexcept>

#include "net/reach.h"

namespace test {

LoopbackServer::LoopbackServer() {
    // After routing, so that the body has been read (bodies taken by a content reader stay empty).
    server_.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        Seen s;
        s.method = request.method;
        s.path = request.path;
        const auto q = request.target.find('?');
        // The text stays percent-encoded, so tests can compare the encoding itself.
        if (q != std::string::npos) s.query_name = request.target.substr(q + 1);
        for (const auto& [name, value] : request.headers) s.headers.emplace(name, value);
        s.body = request.body;
        std::lock_guard guard(lock_);
        seen_.push_back(std::move(s));
    });
}

void LoopbackServer::start() {
    // Binding comes before the thread, so the port is known once start() returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no free loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("server did not start");
        std::this_thread::yield();
    }
}

LoopbackServer::~LoopbackServer() {
    server_.stop();
    // Not joinable if start() was not called or found no port.
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<Seen> LoopbackServer::seen() {
    std::lock_guard guard(lock_);
    return seen_;
}

namespace {
shiftover::api::Connection connection_by(const std::string& address, const std::string& key,
                                         const shiftover::net::ReachWay& way) {
    auto made = shiftover::net::client_for_way(way, shiftover::net::ClientProfile::Working);
    if (auto* failure = std::get_if<std::string>(&made)) throw std::runtime_error(*failure);
    return shiftover::api::Connection{address, key, std::get<0>(made), "", "", {}};
}
}  // namespace

shiftover::api::Connection connection_to(const std::string& address, const std::string& key) {
    return connection_by(address, key, shiftover::net::ReachWay{});
}

shiftover::api::Connection connection_through(const std::string& address, const std::string& proxy) {
    return connection_by(address, "test-key", shiftover::net::ReachWay{proxy, shiftover::net::TlsChoice::AppTls});
}

std::string header(const Seen& seen, const std::string& name) {
    const auto it = seen.headers.find(name);
    // A missing header and an empty one look the same to the caller.
    return it == seen.headers.end() ? std::string() : it->second;
}

}  // namespace test
