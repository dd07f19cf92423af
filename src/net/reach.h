#pragma once
// Finding a way to the server through whatever this computer offers.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http.h"
#include "net/reach_types.h"

namespace shiftover::net {

enum class ClientProfile {
    Trial,    // while finding a way: short time-outs
    Working,  // the connection kept afterwards
};

// The time limits of one request. `head` runs from the moment the whole request has been
// sent until the first byte of the reply's head arrives; `body` is the longest pause allowed
// between bytes of the reply (and between bytes of a request body being sent); `whole`
// bounds the entire request, absent meaning no limit.
struct Timeouts {
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds head{0};
    std::chrono::milliseconds body{0};
    std::optional<std::chrono::milliseconds> whole;
};

Timeouts timeouts_of(ClientProfile profile);

// The way that answered as ZARVO does, or the report of every way that did not.
// Blocks; runs on the connect task's thread.
std::variant<ReachWay, ReachReport> find_way(const std::string& address);

// An HTTP client set up for the way, or "{proxy}: {error}" when the proxy text is not usable.
std::variant<std::shared_ptr<HttpClient>, std::string> client_for_way(const ReachWay& way, ClientProfile profile);
std::variant<std::shared_ptr<HttpClient>, std::string> client_for_way(const ReachWay& way, const Timeouts& timeouts);

// Sends GET "{address}/api/version" along the way: nothing when ZARVO answered, else why
// the attempt failed.
std::optional<WayFailure> try_way(const std::string& address, const ReachWay& way);
std::optional<WayFailure> try_way(const std::string& address, const ReachWay& way, const Timeouts& timeouts);

// Largest reply body read while trying a way.
inline constexpr std::size_t trial_reply_limit = 262'144;

// A status below 500 with a JSON object holding a string "version" or "detail".
bool looks_like_server(int status, std::string_view body);

// A short description of what answered: its page title and/or its Server header.
std::optional<std::string> describe_answer(std::string_view text);

// The ways to try for the proxies found, in order: every proxy then direct with the app's
// TLS, then the same with the system's, without repeats.
std::vector<ReachWay> ways_for_proxies(const std::vector<std::string>& proxies);

// What a search is made of. find_way(address) uses the real ones; tests and the bench
// put in their own (for example shorter time-outs, or proxies of their own as if they
// came from the system settings).
struct WayFinder {
    std::function<std::vector<std::string>(const std::string& url)> list_proxies;
    std::function<std::optional<WayFailure>(const std::string& address, const ReachWay& way)> try_way;
    std::function<std::optional<std::string>(const std::string& address)> probe_plain;
    // Told of each attempt as soon as it ends (error absent when the way worked).
    std::function<void(const ReachAttempt&)> on_attempt;
};

WayFinder real_way_finder();
std::variant<ReachWay, ReachReport> find_way(const std::string& address, const WayFinder& finder);

// The way remembered by the last successful search, with its address.
// NB: process-wide, guarded by its own lock; never held during network traffic.
struct RememberedWay {
    std::string address;
    ReachWay way;
};
std::optional<RememberedWay> remembered_way();
void forget_remembered_way();

}  // namespace shiftover::net
