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

namespace shiftover::net {

// Streams a request body. `read` fills up to `size` bytes of `buffer` and returns how
// many it wrote; 0 means the end. On failure it returns nullopt and the request fails
// with `error` as its description.
struct BodyStream {
    std::function<std::optional<std::size_t>(char* buffer, std::size_t size)> read;
    std::optional<std::uint64_t> length;  // sent as content-length; absent: chunked
    std::string error;                    // set by `read` when it fails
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
    std::optional<std::string> body;      // a body held in memory
    std::shared_ptr<BodyStream> stream;   // or one streamed (not both)
    std::size_t max_reply_bytes = 64u * 1024 * 1024;
    std::shared_ptr<RequestWatch> watch;  // none: nothing watches
};

struct HttpReply {
    int status = 0;
    std::string body;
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
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpOutcome perform(const HttpRequest& request) const = 0;
};

}  // namespace shiftover::net
