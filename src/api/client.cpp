/*
 * Sends requests with the connection's key and turns whatever comes back into JSON or one error
 * ready to show. Each call builds a request, passes it through perform, which turns exceptions
 * into failed outcomes, and hands the outcome to read_reply. Streamed bodies need one step more:
 * their reader leaves its own error in the shared BodyStream, and the caller looks there before
 * read_reply can blame the connection. Uploads may also share an UploadPace, which grants bytes to
 * the reader and collects round trips from the request's watch.
 */
#include "api/client.h"

#include <algorithm>
#include <exception>

#include "net/config.h"
#include "net/support_mail.h"
#include "platform/plain_text.h"

namespace shiftover::api {
namespace {

constexpr std::string_view refused_message =
    "ZARVO refused this request. Connect the app again with a new code from Firm Settings, then "
    "Shiftover.";
constexpr std::string_view unknown_request_message =
    "ZARVO does not know this request. The firm's ZARVO may need to be updated before the "
    "Shiftover app can be used.";

// The last resort of read_reply, for a status that has neither a usable detail nor wording of its
// own, such as 500 or 302.
std::string server_error_message(int status) {
    return "ZARVO answered with an error (" + std::to_string(status) +
           "). Try again in a few minutes; if it continues, contact Tallowick Support (" +
           std::string(support_address) + ").";
}

const char* method_name(Method method) {
    switch (method) {
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Delete: return "DELETE";
    }
    // Reached only by a value outside the enum; the switch covers each named method.
    return "POST";
}

// Takes the whole URL, because upload brings its own while the other calls join address and path.
// Method, body and content headers are left to the caller to complete.
net::HttpRequest request_for(const Connection& connection, std::string method, std::string url) {
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.emplace_back("authorization", "Bearer " + connection.key);
    request.max_reply_bytes = max_reply_bytes;
    return request;
}

// The limit is inclusive: a body of 16384 bytes is still watched, one of 16385 is not.
constexpr std::size_t small_request_bytes = std::size_t{16} * 1024;

// The one place a request leaves: whatever the client throws becomes a failed outcome.
net::HttpOutcome perform(const Connection& connection, const net::HttpRequest& request) {
    net::HttpOutcome outcome;
    if (!connection.client) {
        outcome.error = "no connection to ZARVO was made";
        return outcome;
    }
    try {
        // A small request on a watched connection tells its round trip; large bodies take the
        // time of their own bytes.
        if (connection.answered && !request.watch && !request.stream &&
            (!request.body || request.body->size() <= small_request_bytes)) {
            // The request is const here, so the watch goes on a copy. A watch the caller set is
            // left in place, and connection.answered is then not attached.
            net::HttpRequest watched = request;
            watched.watch = std::make_shared<net::RequestWatch>();
            watched.watch->answered = connection.answered;
            return connection.client->perform(watched);
        }
        return connection.client->perform(request);
    } catch (const std::exception& e) {
        outcome.error = e.what();
    } catch (...) {
        outcome.error = "the request failed";
    }
    return outcome;
}

}  // namespace

std::string json_body(const Json& value) {
    try {
        // The replace handler matters: the default one throws on invalid UTF-8, and the catch
        // below would then send "null" in place of the whole value. An indent of -1 gives the
        // compact form.
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        return "null";  // only on exhausted memory
    }
}

// The same byte-by-byte encoding as the support e-mail's fields.
std::string encode_query_value(std::string_view text) { return net::percent_encode(text); }

std::string unreachable_message(std::string_view description) {
    return "ZARVO could not be reached. Check this computer's internet connection, then try again. (" +
           std::string(description) + ")";
}

std::string no_answer_message(std::string_view address, std::string_view description) {
    const std::string who = address.empty() ? std::string("ZARVO") : "ZARVO at " + std::string(address);
    return who +
           " did not answer. It may be restarting, or something on the way to it may be down: try again in "
           "a few minutes. (" +
           std::string(description) + ")";
}

std::string proxy_failed_message(std::string_view proxy, std::string_view description) {
    const std::string who = proxy.empty() ? std::string("This computer's proxy") : "The proxy " + std::string(proxy);
    return who +
           " did not pass the request on to ZARVO. It may be restarting: try again in a few minutes; if it "
           "goes on, ask whoever looks after your office network. (" +
           std::string(description) + ")";
}

std::string proxy_login_message(std::string_view description) {
    return "This computer's proxy did not let the request through: it wants a login that the Shiftover app "
           "could not give it. Ask whoever looks after your office network to let the app through the proxy, "
           "then try again. (" +
           std::string(description) + ")";
}

bool is_outage(const ApiError& error) {
    switch (error.kind) {
        case ErrorKind::unreachable:
        case ErrorKind::network:
        case ErrorKind::proxy:
        case ErrorKind::tls: return true;
        case ErrorKind::answer:
            // Other statuses are answers about the request itself: 503 counts as an outage, while
            // 500 and 404 do not.
            return error.status == 408 || error.status == 429 || error.status == 502 || error.status == 503 ||
                   error.status == 504;
        // Making the same request again would not help with these: a login, a local file or an
        // oversized answer stays as it is, and a pause was asked for.
        case ErrorKind::proxy_login:
        case ErrorKind::too_large:
        case ErrorKind::local:
        case ErrorKind::paused:
        case ErrorKind::unreadable: return false;
    }
    return false;
}

// Status 0 with its own kind keeps this apart from an HTTP error, and is_outage answers false for
// it.
ApiError unreadable_answer(std::string_view what) {
    return ApiError{"ZARVO's answer to " + std::string(what) +
                        " could not be read. Try again in a few minutes; if it continues, contact Tallowick Support (" +
                        std::string(support_address) + ").",
                    0, ErrorKind::unreadable};
}

namespace {

// Builds the error for an outcome without a reply. The kind drives later decisions through
// is_outage, while the message only carries the transport's text in brackets.
ApiError no_reply_error(const net::HttpOutcome& outcome, std::string_view address) {
    const net::TransportFailure& failure = outcome.failure;
    ApiError error;
    error.proxy = failure.proxy;
    error.request_sent = failure.request_sent;
    // A proxy that wants a login goes on asking: the status keeps it from being tried again.
    if (outcome.proxy_status == 407 || failure.kind == net::NoReply::proxy_login) {
        error.message = proxy_login_message(outcome.error);
        error.status = 407;
        error.kind = ErrorKind::proxy_login;
        return error;
    }
    // Each case must set kind, since ApiError starts as answer. There is no default: a new NoReply
    // value needs its own case, or it would leave here as an answer with status 0 and no message.
    switch (failure.kind) {
        case net::NoReply::network_down:
        case net::NoReply::host_not_found:
            error.kind = ErrorKind::network;
            error.message = unreachable_message(outcome.error);
            break;
        case net::NoReply::proxy:
            error.kind = ErrorKind::proxy;
            error.message = proxy_failed_message(failure.proxy, outcome.error);
            break;
        case net::NoReply::tls:
            error.kind = ErrorKind::tls;
            error.message = no_answer_message(address, outcome.error);
            break;
        case net::NoReply::too_large:
            error.kind = ErrorKind::too_large;
            error.message = unreachable_message(outcome.error);
            break;
        case net::NoReply::body:
            error.kind = ErrorKind::local;
            error.message = unreachable_message(outcome.error);
            break;
        case net::NoReply::proxy_login:  // answered above
        case net::NoReply::unreachable:
            error.kind = ErrorKind::unreachable;
            error.message = no_answer_message(address, outcome.error);
            break;
    }
    return error;
}

}  // namespace

// Decides in a fixed order: no reply, too large, success, then failure. Within a failure, the
// server's own detail wins over the fixed messages.
ApiResult<Json> read_reply(const net::HttpOutcome& outcome, std::string_view address) {
    if (!outcome.reply) return no_reply_error(outcome, address);
    const net::HttpReply& reply = *outcome.reply;
    // The client enforces the limit while reading; this guards any client that does not.
    if (reply.body.size() > max_reply_bytes)
        return ApiError{unreachable_message("the answer was larger than 64 MiB"), 0, ErrorKind::too_large};

    Json value = Json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
    // Text that is not JSON becomes null instead of an error. With a 2xx status the caller
    // therefore receives null as a success and has to check the shape it expects; with another
    // status, null simply has no detail.
    if (value.is_discarded()) value = nullptr;

    if (reply.status >= 200 && reply.status <= 299) return value;

    // Clamped before narrowing, because a plain cast would wrap: 65736 would turn into 200, but
    // becomes 65535 here.
    const auto status = static_cast<std::uint16_t>(std::clamp(reply.status, 0, 65535));
    ApiError error{{}, status, ErrorKind::answer, {}, reply.retry_after};
    if (const Json* detail = value.is_object() ? &value : nullptr; detail != nullptr) {
        // The string check comes before get_ref, which throws on another type; a detail that is a
        // list or an object falls through to the messages below.
        const auto it = detail->find("detail");
        // A detail with nothing to read would leave the user with an empty message.
        if (it != detail->end() && it->is_string() && !platform::trim(it->get_ref<const std::string&>()).empty()) {
            error.message = it->get<std::string>();
            return error;
        }
    }
    if (reply.status == 401 || reply.status == 403)
        error.message = std::string(refused_message);
    else if (reply.status == 404)
        error.message = std::string(unknown_request_message);
    else
        error.message = server_error_message(reply.status);
    return error;
}

ApiResult<Json> get(const Connection& connection, std::string_view path, std::shared_ptr<net::RequestWatch> watch) {
    auto request = request_for(connection, "GET", connection.address + std::string(path));
    if (watch) request.watch = std::move(watch);
    return read_reply(perform(connection, request), connection.address);
}

ApiResult<Json> send(const Connection& connection, Method method, std::string_view path, const Json& body,
                     std::shared_ptr<net::RequestWatch> watch) {
    auto request = request_for(connection, method_name(method), connection.address + std::string(path));
    if (watch) request.watch = std::move(watch);
    // A DELETE ignores the body argument and sends no content type.
    if (method != Method::Delete) {
        request.headers.emplace_back("content-type", std::string(json_content_type));
        request.body = json_body(body);
    }
    return read_reply(perform(connection, request), connection.address);
}

ApiResult<Json> send_stream(const Connection& connection, Method method, std::string_view path,
                            const std::shared_ptr<net::BodyStream>& body) {
    auto request = request_for(connection, method_name(method), connection.address + std::string(path));
    request.headers.emplace_back("content-type", std::string(json_content_type));
    request.stream = body;
    auto outcome = perform(connection, request);
    // Checked before read_reply, which would word a failed body as a connection problem. A reply
    // that did arrive is still read, even if the stream reported an error.
    if (!outcome.reply && body && !body->error.empty())
        return ApiError{"The listing could not be prepared for sending (" + body->error + ").", 0, ErrorKind::local};
    return read_reply(outcome, connection.address);
}

// Wraps an open file as a pull stream: the client asks for up to capacity bytes, and the reader
// returns a count, 0 at the end, or nullopt after noting the reason in the stream's error.
std::shared_ptr<net::BodyStream> file_body(platform::OpenFile file, std::uint64_t size, const UploadPacing& pacing) {
    struct Source {
        platform::OpenFile file;
        std::uint64_t remaining;
        UploadPacing pacing;
    };
    // Shared, so that copies of the read function go on with one file position and one remaining
    // count.
    auto source = std::make_shared<Source>(Source{std::move(file), size, pacing});
    auto stream = std::make_shared<net::BodyStream>();
    stream->length = size;
    net::BodyStream* self = stream.get();  // the stream owns this function: no cycle
    stream->read = [source, self](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
        if (source->remaining == 0) return 0;
        // Never more than was announced: with 1000 bytes remaining and a 65536-byte buffer, it
        // asks for 1000. A file that grew since its size was taken is cut at that size.
        std::uint64_t want = std::min<std::uint64_t>(capacity, source->remaining);
        if (source->pacing.pace != nullptr) {
            // Stands in when no stop flag is given, as take needs one to look at; being static, it
            // outlives each call.
            static const std::atomic<bool> never{false};
            // The bytes that may go now, as every upload of the run shares them.
            want = source->pacing.pace->take(want, source->pacing.stop != nullptr ? *source->pacing.stop : never);
            if (want == 0) {
                self->error = std::string(upload_stopped_message);
                // Set besides the error so that upload can tell a pause from a file that failed to
                // read.
                self->paused = true;
                return std::nullopt;
            }
        }
        const platform::IoResult got = source->file->read(buffer, static_cast<std::size_t>(want));
        // Zero bytes while some remain means the file ended early. Ending the body quietly would
        // send less than the declared length.
        if (got.error || got.count == 0) {
            self->error = got.error.value_or("the file became shorter while it was being sent");
            return std::nullopt;
        }
        // Counts what was read, not what was asked for, so a short read is simply continued by the
        // next call. Bytes granted by the pace but not read are not handed back here.
        source->remaining -= got.count;
        return got.count;
    };
    return stream;
}

ApiResult<Json> upload(const Connection& connection, const std::string& url, platform::OpenFile file,
                       std::uint64_t size, const UploadPacing& pacing) {
    auto request = request_for(connection, "POST", url);
    // The same size sets the header and the stream's length; the two must agree, or the body would
    // not match what was announced.
    request.headers.emplace_back("content-length", std::to_string(size));
    request.headers.emplace_back("content-type", "application/octet-stream");
    auto body = file_body(std::move(file), size, pacing);
    request.stream = body;
    // The round trips of the upload: from its last byte to its answer, and TCP's own while it
    // runs, each on the pace's clock.
    UploadPace* pace = pacing.pace;
    // Lives in this call and is captured by reference, so body_sent may run only while perform
    // does.
    std::optional<UploadClock::time_point> sent_at;
    if (pace != nullptr) {
        request.watch = std::make_shared<net::RequestWatch>();
        request.watch->body_sent = [pace, &sent_at] { sent_at = pace->now(); };
        request.watch->tcp_round_trip = [pace](std::chrono::microseconds round_trip) {
            pace->record_round_trip(round_trip, RoundTripKind::connection);
        };
    }
    auto outcome = perform(connection, request);
    // Needs both ends of the measurement: a failed request has no answer, and a server that
    // replies before the last byte leaves sent_at empty. Neither gives a sample.
    if (pace != nullptr && outcome.reply && sent_at)
        pace->record_round_trip(pace->now() - *sent_at, RoundTripKind::upload_answer);
    // Must come before the general body error: a pause fills body->error too and would otherwise
    // be reported as an unreadable file.
    if (!outcome.reply && body->paused) return ApiError{std::string(upload_stopped_message), 0, ErrorKind::paused};
    // A file that fails while it is read is this computer's fault, not the network's.
    if (!outcome.reply && !body->error.empty())
        return ApiError{"The file could not be read while it was being sent (" + body->error + ").", 0,
                        ErrorKind::local};
    return read_reply(outcome, connection.address);
}

}  // namespace shiftover::api
