/*
 * Collects the proxies worth trying from the system's settings and the environment, as an ordered
 * list without repeats, and masks logins when a proxy is to be shown. System lists are parsed
 * first and environment values follow, so the order of the result carries the preference. The
 * listed texts keep their logins; masking is a separate step for whoever prints one.
 */
#include "net/proxies.h"

#include <algorithm>
#include <array>

#include "net/text.h"
#include "platform/environment.h"
#include "platform/plain_text.h"
#include "platform/proxy_settings.h"

namespace shiftover::net {

std::vector<std::string> parse_proxy_list(std::string_view text) {
    constexpr std::array<std::string_view, 5> script_words = {"PROXY", "HTTPS", "SOCKS", "DIRECT", "SOCKS5"};
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of("\t\n\r ;", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = platform::trim(text.substr(start, end - start));
        // After the last piece, end is the text's size, so start becomes one more and the loop
        // ends. An empty text makes one pass with an empty piece.
        start = end + 1;
        if (piece.empty()) continue;
        if (std::any_of(script_words.begin(), script_words.end(),
                        [&](std::string_view w) { return iequals_ascii(piece, w); }))
            continue;

        std::optional<std::string> scheme;
        std::string_view value = piece;
        if (const auto eq = piece.find('='); eq != std::string_view::npos) {
            scheme = ascii_lower(platform::trim(piece.substr(0, eq)));
            value = platform::trim(piece.substr(eq + 1));
        }
        if (value.starts_with("http://")) value.remove_prefix(7);
        if (value.starts_with("https://")) value.remove_prefix(8);
        if (value.empty() || value.starts_with("socks")) continue;

        if (!scheme || *scheme == "http") {
            second.push_back("http://" + std::string(value));
        } else if (*scheme == "https") {
            first.push_back("http://" + std::string(value));
        } else if (*scheme == "socks") {
            second.push_back("socks5://" + std::string(value));
        }
    }
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<std::string> proxies_from_env_value(std::string_view raw) {
    std::string_view value = platform::trim(raw);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (value.empty()) return {};
    if (value.size() >= 8 && iequals_ascii(value.substr(0, 8), "https://"))
        return {"http://" + std::string(value.substr(8)), std::string(value)};
    if (value.find("://") != std::string_view::npos) return {std::string(value)};
    return {"http://" + std::string(value)};
}

std::vector<std::string> list_proxies_from(const std::vector<std::string>& system_lists, const EnvLookup& env) {
    std::vector<std::string> all;
    for (const auto& list : system_lists) {
        auto parsed = parse_proxy_list(list);
        all.insert(all.end(), parsed.begin(), parsed.end());
    }
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"}) {
        const auto value = env(name);
        if (!value) continue;
        auto found = proxies_from_env_value(*value);
        all.insert(all.end(), found.begin(), found.end());
    }
    std::vector<std::string> unique;
    // Keeps the first of equal texts, so an earlier source holds its place. The comparison is
    // exact: the same proxy written in different letter case stays twice.
    for (auto& p : all)
        if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(std::move(p));
    return unique;
}

std::vector<std::string> list_proxies(const std::string& url) {
    return list_proxies_from(platform::system_proxy_lists(url),
                             [](const char* name) { return platform::env_text(name); });
}

}  // namespace shiftover::net

namespace shiftover::net {

std::string redact_proxy(const std::string& proxy) {
    // A password may hold any character, "/" and "@" included, and is often written
    // unencoded: everything up to the last "@" may belong to the login.
    const auto scheme_end = proxy.find("://");
    const std::size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const auto at = proxy.rfind('@');
    // An "@" before the end of the scheme belongs to no login; this test also keeps at - start
    // below from wrapping around.
    if (at == std::string::npos || at < start) return proxy;
    const std::string_view login(proxy.data() + start, at - start);
    const auto colon = login.find(':');
    const std::string_view user = login.substr(0, colon);
    // The user name is kept for support when it stands clearly apart from the rest.
    const bool user_is_clear = user.find('/') == std::string_view::npos;
    if (colon == std::string_view::npos && user_is_clear) return proxy;  // a user name alone
    const std::string kept = user_is_clear ? std::string(user) + ":" : std::string();
    return proxy.substr(0, start) + kept + "***" + proxy.substr(at);
}

}  // namespace shiftover::net
