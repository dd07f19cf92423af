#pragma once
// Every exchange with ZARVO after connecting: requests built from the connection,
// replies turned into a JSON value or one message ready to show.
// Safe to call from any thread; nothing here throws.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/connection.h"
#include "api/upload_pace.h"
#include "net/http.h"
#include "platform/file_open.h"

namespace shiftover::api {

using Json = nlohmann::json;

// What a failure was, for whoever decides what to do next: never read from its words.
enum class ErrorKind : std::uint8_t {
    answer,       // ZARVO, or whatever stands in its place, answered with `status`
    unreachable,  // nothing answered: ZARVO, or the way to it, is away
    network,      // this computer has no network, or the server's name could not be found
    proxy,        // the office's proxy failed or refused the request
    proxy_login,  // the proxy wants a login the program cannot give it
    tls,          // no secure connection could be made
    too_large,    // the answer was longer than the request accepts
    local,        // a file or folder on this computer could not be read or written
    paused,       // the request was ended by a pause
    unreadable,   // the request succeeded, but its answer is not what the request reads
};

struct ApiError {
    std::string message;  // ready to show as it is
    // The HTTP status; 407 when a proxy wants a login (no reply from ZARVO, and no use
    // trying again); 0 when no reply was obtained or read.
    std::uint16_t status = 0;
    ErrorKind kind = ErrorKind::answer;
    // Where a proxy is to blame: its "host:port".
    std::string proxy{};
    // The wait the answer asked for (Retry-After), where it gave one.
    std::optional<std::chrono::seconds> retry_after{};
    // Without an answer: every byte of the request had gone out, so the server may have done
    // its work. False where that is not known.
    bool request_sent = false;
    friend bool operator==(const ApiError&, const ApiError&) = default;
};

// ZARVO, or the way to it, is away for now: nothing about the request itself failed, and
// the same request may be made again once it answers. No answer at all, the proxy's own
// failures, and the statuses a server or gateway gives while it is down or overloaded.
bool is_outage(const ApiError& error);

template <class T>
using ApiResult = std::variant<T, ApiError>;

template <class T>
const ApiError* error_of(const ApiResult<T>& result) {
    return std::get_if<ApiError>(&result);
}

enum class Method { Post, Put, Delete };

inline constexpr std::string_view json_content_type = "application/json; charset=utf-8";
inline constexpr std::size_t max_reply_bytes = std::size_t{64} * 1024 * 1024;

// The body text of a JSON value: compact, UTF-8 (invalid bytes in strings replaced by
// U+FFFD), object keys in sorted order.
std::string json_body(const Json& value);

// Percent-encoding of one query value: ASCII letters, digits and "-._~" stay, every other
// byte becomes "%" and two upper-case hex digits.
std::string encode_query_value(std::string_view text);

// "ZARVO could not be reached. Check this computer's internet connection, … ({description})":
// where this computer itself has no network.
std::string unreachable_message(std::string_view description);
// "ZARVO at {address} did not answer. …": where nothing answered on the way to it.
std::string no_answer_message(std::string_view address, std::string_view description);
// "The proxy {proxy} did not pass the request on to ZARVO. …"
std::string proxy_failed_message(std::string_view proxy, std::string_view description);

// "This computer's proxy did not let the request through: … ({description})"
std::string proxy_login_message(std::string_view description);

// The failure of a request whose answer came with success but cannot be read as what the
// request expects (not a JSON object: a web page or an empty body in its place). `what` names
// the answer in the message: "the check", "the preview of the import", …
ApiError unreadable_answer(std::string_view what);

// The value of a reply, or the error the user is shown for it. `address`, where given, is
// how a note that ZARVO did not answer names it.
ApiResult<Json> read_reply(const net::HttpOutcome& outcome, std::string_view address = {});

// GET {address}{path}, with the connection's key; `watch`, where given, watches it.
ApiResult<Json> get(const Connection& connection, std::string_view path,
                    std::shared_ptr<net::RequestWatch> watch = nullptr);

// POST or PUT {address}{path} with `body` as JSON, or DELETE without a body.
ApiResult<Json> send(const Connection& connection, Method method, std::string_view path,
                     const Json& body = Json::object(), std::shared_ptr<net::RequestWatch> watch = nullptr);

// PUT or POST of a JSON body that is produced piece by piece (a body too large to hold
// as one text).
ApiResult<Json> send_stream(const Connection& connection, Method method, std::string_view path,
                            const std::shared_ptr<net::BodyStream>& body);

// The pace an upload keeps: its body's bytes are taken from `pace`, shared by every upload of
// the run, and its round trips recorded there. `stop` ends the wait for bytes (and with it
// the upload). No pace: as fast as the connection goes.
struct UploadPacing {
    UploadPace* pace = nullptr;
    const std::atomic<bool>* stop = nullptr;
};

// The error of an upload ended by `stop` while its body was being sent.
inline constexpr std::string_view upload_stopped_message = "Sending was paused before the whole file had been sent.";

// POSTs the bytes of `file` to `url` (a whole URL, built by the endpoint table) as
// application/octet-stream with content-length `size`. The file is streamed, never held
// whole; a file that ends before `size` bytes fails the request instead of sending less.
ApiResult<Json> upload(const Connection& connection, const std::string& url, platform::OpenFile file,
                       std::uint64_t size, const UploadPacing& pacing = {});

// The body stream behind `upload`, for tests and benchmarks.
std::shared_ptr<net::BodyStream> file_body(platform::OpenFile file, std::uint64_t size,
                                           const UploadPacing& pacing = {});

}  // namespace shiftover::api
