// What follows a failure in a sending run: a request's own transient failure tried again on
// the retry policy's waits, an outage waited out in the run's hold (which asks, waits and
// looks for a way again through the run's environment), the pace told of round trips and of
// refusals for too many requests.
#include <chrono>
#include <optional>
#include <string>

#include "api/sending.h"
#include "api/sending_run.h"
#include "net/reach.h"
#include "platform/local_time.h"

namespace shiftover::api {
namespace detail {
namespace {

// A server that answers "too many" is asked by fewer requests at once.
bool is_too_many(const ApiError& error) { return error.status == 429 || error.status == 503; }

// A request's own failure that may pass by itself: tried again after the retry policy's waits.
bool is_own_transient(const ApiError& error) {
    return error.kind == ErrorKind::answer && is_transient_status(error.status) && !is_outage(error);
}

void wait_for_real(std::chrono::seconds wait, const std::atomic<bool>& stop) {
    wait_in_pieces(wait, [&stop] { return stop.load(); });
}

// A connection to the same ZARVO, with the same key, through the way a new search found.
std::shared_ptr<const Connection> find_way_again(const Connection& current) {
    const auto found = net::find_way(current.address);
    const auto* way = std::get_if<net::ReachWay>(&found);
    if (way == nullptr) return nullptr;
    auto client = net::client_for_way(*way, net::ClientProfile::Working);
    auto* made = std::get_if<std::shared_ptr<net::HttpClient>>(&client);
    if (made == nullptr) return nullptr;
    auto connection = std::make_shared<Connection>(current);
    connection->client = std::move(*made);
    return connection;
}

}  // namespace

namespace {

// A success whose answer is not a JSON object was cut short on its way (a proxy that ended the
// connection inside a reply sent without its length): as good as no answer, and waited out so.
// An upload's body had gone out whole.
ApiResult<Json> whole_answer(ApiResult<Json> result) {
    if (const Json* value = std::get_if<Json>(&result); value != nullptr && !value->is_object())
        return ApiError{std::string(cut_short_message), 0, ErrorKind::unreachable, {}, {}, true};
    return result;
}

}  // namespace

ApiResult<Json> paced_request(UploadPace* pace, bool round_trip, const WatchedRequest& request) {
    if (pace == nullptr) return whole_answer(request(nullptr));
    std::shared_ptr<net::RequestWatch> watch;
    std::shared_ptr<std::optional<std::chrono::microseconds>> answered;
    if (round_trip) {
        answered = std::make_shared<std::optional<std::chrono::microseconds>>();
        watch = std::make_shared<net::RequestWatch>();
        watch->answered = [answered](std::chrono::microseconds took) { *answered = took; };
    }
    const UploadClock::time_point sent = pace->now();
    ApiResult<Json> result = request(watch);
    if (const ApiError* error = error_of(result)) {
        if (is_too_many(*error)) pace->server_refused();
    } else if (round_trip) {
        pace->record_round_trip(answered->has_value() ? std::chrono::nanoseconds(**answered) : pace->now() - sent);
    }
    return whole_answer(std::move(result));
}

void ask_for_pace(const RunContext& context) {
    if (context.progress.stop.load() || context.hold->holding()) return;
    const auto connection = context.connection();
    if (!connection) return;
    paced_request(context.pace(), true, [&](std::shared_ptr<net::RequestWatch> watch) {
        return get(*connection, "/api/version", std::move(watch));
    });
}

ApiError paused_error() { return ApiError{std::string(paused_message), 0, ErrorKind::paused}; }

Next after_request(const RunContext& context, const ApiError* error, std::size_t& repetition) {
    if (error == nullptr || !is_outage(*error)) context.hold->answered();
    if (error == nullptr) return Next::done;
    if (is_outage(*error)) return context.hold->wait_out(*error) ? Next::again : Next::paused;
    if (!is_own_transient(*error) || repetition == request_waits.size() || context.progress.stop.load())
        return Next::done;
    context.sleep(request_waits[repetition++]);
    return Next::again;
}

ApiResult<Json> run_request(const RunContext& context,
                            const std::function<ApiResult<Json>(const Connection&)>& attempt) {
    std::size_t repetition = 0;
    for (;;) {
        if (!context.hold->pass()) return paused_error();
        ApiResult<Json> result = attempt(*context.connection());
        switch (after_request(context, error_of(result), repetition)) {
            case Next::done: return result;
            case Next::paused: return paused_error();
            case Next::again: break;
        }
    }
}

HoldWorld hold_world(RunContext& context) {
    const SendEnvironment& env = context.run.env;
    HoldWorld world;
    // One light request: whether ZARVO answers at all, through the connection in use.
    world.ask = [&context]() -> std::optional<ApiError> {
        const auto answer = get(*context.connection(), "/api/version");
        if (const ApiError* error = error_of(answer)) return *error;
        return std::nullopt;
    };
    world.wait = env.hold_wait ? env.hold_wait : wait_for_real;
    world.close_idle = [&context] {
        if (const auto connection = context.connection(); connection && connection->client)
            connection->client->close_idle_connections();
    };
    world.local_time = env.local_time ? env.local_time : platform::local_time_now;
    world.show = [&progress = context.progress](std::optional<std::string> line) {
        std::lock_guard lock(progress.hold_lock);
        progress.hold = std::move(line);
    };
    world.search_again = [&context] {
        const auto find = context.run.env.find_again ? context.run.env.find_again : find_way_again;
        const std::shared_ptr<const Connection> current = context.connection();
        if (auto found = find(*current)) {
            {
                std::lock_guard lock(context.progress.hold_lock);
                context.progress.way_found = found;
            }
            std::lock_guard lock(context.connection_lock);
            context.connection_now = std::move(found);
        }
    };
    return world;
}

}  // namespace detail

bool is_transient_status(std::uint16_t status) {
    switch (status) {
        case 0:
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504: return true;
        default: return false;
    }
}

ApiResult<Json> with_retries(const std::function<ApiResult<Json>()>& attempt, const std::atomic<bool>& stop,
                             const Sleeper& sleep) {
    for (std::size_t repetition = 0;; ++repetition) {
        ApiResult<Json> result = attempt();
        const ApiError* error = error_of(result);
        // A failure on this computer (a copy that cannot be read) or a pause is never a network's.
        const bool transient = error != nullptr &&
                               (error->kind == ErrorKind::answer ? is_transient_status(error->status)
                                                                 : is_outage(*error));
        if (!transient || repetition == request_waits.size() || stop.load()) return result;
        sleep(request_waits[repetition]);
    }
}

}  // namespace shiftover::api
