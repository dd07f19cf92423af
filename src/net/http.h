#pragma once
// The HTTP client the ways are made of: one request at a time per call, safe to share
// between threads, connections reused between requests where the way allows.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/failure_kind.h"

namespace shiftover::net {

// Streams a request body. `read` fills up to `size` bytes of `buffer` and returns how
// many it wrote; 0 means the end. On failure it returns nullopt and the request fails
// with `error` as its description.
struct BodyStream {
    std::function<std::optional<std::size_t>(char* buffer, std::size_t size)> read;
    std::optional<std::uint64_t> length;  // sent as content-length; absent: chunked
    std::string error;                    // set by `read` when it fails
    bool paused = false;                  // set by `read` when a pause, not a failure, ended it
};

// Watches a request while it is performed, called on the thread that performs it. Either
// function may be empty.
struct RequestWatch {
    // Once, when the last byte of the body has been handed to the connection.
    std::function<void()> body_sent;
    // While the request runs, now and then: the round trip the system's TCP stack measures
    // on the connection, where the system gives one.
    std::function<void(std::chrono::microseconds)> tcp_round_trip;
    // Once, when an answer came: the time from the request's first byte on a connection
    // already made to the answer's first byte, without the wait for a connection or its
    // handshakes.
    std::function<void(std::chrono::microseconds)> answered;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;     // a body held in memory
    std::shared_ptr<BodyStream> stream;  // or one streamed (not both)
    std::size_t max_reply_bytes = std::size_t{64} * 1024 * 1024;
    std::shared_ptr<RequestWatch> watch;  // none: nothing watches
};

struct HttpReply {
    int status = 0;
    std::string body;
    // The answer's Retry-After, where it gave one in seconds.
    std::optional<std::chrono::seconds> retry_after{};
};

// Why no reply was obtained, as the transfer itself reported it.
enum class NoReply : std::uint8_t {
    unreachable,     // nothing answered, or the connection was refused, reset or timed out
    host_not_found,  // the server's name did not resolve
    network_down,    // the system says this computer has no network
    proxy,           // the proxy failed, or refused the request for a reason other than a login
    proxy_login,     // the proxy wants a login the program cannot give
    tls,             // the secure connection could not be made, or its certificate was not trusted
    too_large,       // the answer was longer than the request accepts
    body,            // the request's own body could not be read (a file on this computer)
};

struct TransportFailure {
    NoReply kind = NoReply::unreachable;
    int curl_code = 0;   // the transfer's own code, 0 where it gave none
    long os_error = 0;   // the system's error of the last connection attempt, 0 where none
    int proxy_code = 0;  // the proxy's own error (a SOCKS or tunnel failure), 0 where none
    std::string proxy;   // "host:port" of the way's proxy, without any login; empty: none
    // How the diagnosis of a search tells this failure from others.
    FailureKind sort = FailureKind::ConnectionFailed;
    // Every byte of the request had gone out before it failed: the server may have done its work.
    bool request_sent = false;
};

// Either a whole reply (any status, 4xx and 5xx included), or the client's
// description of why none was obtained (transport failure, a body over the limit,
// a failed body stream).
struct HttpOutcome {
    std::optional<HttpReply> reply;
    std::string error;
    // Without a reply: the status a proxy refused the request with (407 when it wants a
    // login), 0 for every other failure.
    int proxy_status = 0;
    // Without a reply: what kept it from arriving.
    TransportFailure failure{};
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpOutcome perform(const HttpRequest& request) const = 0;
    // Closes the connections kept open between requests. While the way to the server is away,
    // they are most likely dead, and where they are not they hold places a proxy that takes
    // only so many connections needs for the next attempt. Requests under way keep theirs.
    virtual void close_idle_connections() const {}
};

}  // namespace shiftover::net
