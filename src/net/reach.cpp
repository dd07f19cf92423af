#include "net/reach.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "net/curl_client.h"
#include "net/diagnosis.h"
#include "net/proxies.h"
#include "net/text.h"
#include "platform/plain_text.h"
#include "platform/text_encoding.h"

namespace shiftover::net {
namespace {

// NB: the remembered way is shared by every search of the process; its lock is held only
// to read or replace it.
std::mutex remembered_lock;
std::optional<RememberedWay> remembered;

}  // namespace

Timeouts timeouts_of(ClientProfile profile) {
    using std::chrono::seconds;
    if (profile == ClientProfile::Trial) return {seconds(8), seconds(20), seconds(20), seconds(30)};
    return {seconds(20), seconds(600), seconds(600), std::nullopt};
}

std::variant<std::shared_ptr<HttpClient>, std::string> client_for_way(const ReachWay& way, const Timeouts& timeouts) {
    return make_curl_client(way, timeouts);
}

std::variant<std::shared_ptr<HttpClient>, std::string> client_for_way(const ReachWay& way, ClientProfile profile) {
    return make_curl_client(way, timeouts_of(profile));
}

bool looks_like_server(int status, std::string_view body) {
    if (status >= 500) return false;
    const auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!value.is_object()) return false;
    const auto is_text = [&](const char* key) {
        const auto it = value.find(key);
        return it != value.end() && it->is_string();
    };
    return is_text("version") || is_text("detail");
}

std::optional<std::string> describe_answer(std::string_view text) {
    std::optional<std::string> title;
    if (const auto open = ifind_ascii(text, "<title>"); open != std::string_view::npos) {
        const auto start = open + 7;
        if (const auto close = text.find("</", start); close != std::string_view::npos) {
            std::string collapsed;
            bool in_space = false;
            for (char c : text.substr(start, close - start)) {
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                    in_space = true;
                    continue;
                }
                if (in_space && !collapsed.empty()) collapsed += ' ';
                in_space = false;
                collapsed += c;
            }
            if (!collapsed.empty()) title = truncate_chars(collapsed, 80);
        }
    }
    std::optional<std::string> server;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !iequals_ascii(platform::trim(line.substr(0, colon)), "server"))
            continue;
        const auto value = platform::trim(line.substr(colon + 1));
        if (!value.empty()) server = truncate_chars(value, 60);
        break;
    }
    if (title && server) return "\"" + *title + "\" (" + *server + ")";
    if (title) return "\"" + *title + "\"";
    if (server) return server;
    return std::nullopt;
}

std::vector<ReachWay> ways_for_proxies(const std::vector<std::string>& proxies) {
    std::vector<ReachWay> ways;
    for (TlsChoice tls : {TlsChoice::AppTls, TlsChoice::SystemTls}) {
        std::vector<ReachWay> candidates;
        candidates.reserve(proxies.size() + 1);
        for (const auto& p : proxies) candidates.push_back({p, tls});
        candidates.push_back({std::nullopt, tls});
        for (auto& way : candidates)
            if (std::find(ways.begin(), ways.end(), way) == ways.end()) ways.push_back(std::move(way));
    }
    return ways;
}

std::optional<WayFailure> try_way(const std::string& address, const ReachWay& way, const Timeouts& timeouts) {
    auto made = client_for_way(way, timeouts);
    if (auto* error = std::get_if<std::string>(&made)) {
        // A proxy text that cannot be used is the proxy's failure; otherwise the way's TLS
        // library is missing here.
        const bool proxy_unusable = way.proxy && !proxy_text_usable(*way.proxy);
        return WayFailure{*error, proxy_unusable ? FailureKind::ProxyFailed : FailureKind::WayUnavailable};
    }
    const auto& client = std::get<std::shared_ptr<HttpClient>>(made);

    HttpRequest request;
    request.method = "GET";
    request.url = address + "/api/version";
    request.max_reply_bytes = trial_reply_limit;
    HttpOutcome outcome = client->perform(request);
    if (!outcome.reply) return WayFailure{outcome.error, outcome.failure.sort};
    if (looks_like_server(outcome.reply->status, outcome.reply->body)) return std::nullopt;

    std::string what;
    if (const auto d = describe_answer(platform::utf8_from_bytes(outcome.reply->body))) what = ": " + *d;
    return WayFailure{"answered, but not as ZARVO does (status " + std::to_string(outcome.reply->status) + what + ")",
                      FailureKind::OtherFailure};
}

std::optional<WayFailure> try_way(const std::string& address, const ReachWay& way) {
    return try_way(address, way, timeouts_of(ClientProfile::Trial));
}

WayFinder real_way_finder() {
    WayFinder f;
    f.list_proxies = [](const std::string& url) { return list_proxies(url); };
    f.try_way = [](const std::string& address, const ReachWay& way) { return try_way(address, way); };
    f.probe_plain = [](const std::string& address) { return probe_plain(address); };
    return f;
}

std::variant<ReachWay, ReachReport> find_way(const std::string& address, const WayFinder& finder) {
    const std::string url = address + "/api/version";
    const std::vector<std::string> proxies = finder.list_proxies(url);
    std::vector<ReachWay> ways = ways_for_proxies(proxies);
    {
        std::lock_guard lock(remembered_lock);
        if (remembered && remembered->address == address) {
            const ReachWay first = remembered->way;
            std::erase(ways, first);
            ways.insert(ways.begin(), first);
        }
    }

    ReachReport report;
    report.address = address;
    report.proxies = proxies;
    for (const auto& way : ways) {
        const std::optional<WayFailure> failed = finder.try_way(address, way);
        ReachAttempt attempt{way, failed ? std::optional<std::string>(failed->text) : std::nullopt,
                             failed ? failed->kind : FailureKind::OtherFailure};
        if (finder.on_attempt) finder.on_attempt(attempt);
        if (!attempt.error) {
            std::lock_guard lock(remembered_lock);
            remembered = RememberedWay{address, way};
            return way;
        }
        report.attempts.push_back(std::move(attempt));
    }
    if (address.starts_with("https://")) report.plain_answer = finder.probe_plain(address);
    return report;
}

std::variant<ReachWay, ReachReport> find_way(const std::string& address) {
    return find_way(address, real_way_finder());
}

std::optional<RememberedWay> remembered_way() {
    std::lock_guard lock(remembered_lock);
    return remembered;
}

void forget_remembered_way() {
    std::lock_guard lock(remembered_lock);
    remembered.reset();
}

}  // namespace shiftover::net
