#pragma once
// The proxies this computer offers, as proxy texts ("http://host:port", "socks5://host:port"
// or an environment value as written).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shiftover::net {

// A proxy list in the system's format ("host:port", "http=a:1;https=b:2", or a proxy
// script's result "PROXY a:1; DIRECT"): https= entries first, then the rest, in text order.
std::vector<std::string> parse_proxy_list(std::string_view text);

// The proxies named by one environment variable's value.
std::vector<std::string> proxies_from_env_value(std::string_view value);

// Reads an environment variable as text; nothing when unset or not valid text.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The system's proxy lists for url (each in the system's list format, automatic
// configuration first), then the environment's, without exact repeats.
std::vector<std::string> list_proxies_from(const std::vector<std::string>& system_lists, const EnvLookup& env);

// The proxies for url from this computer's settings and environment.
std::vector<std::string> list_proxies(const std::string& url);

}  // namespace shiftover::net

namespace shiftover::net {

// The proxy text with any password in it replaced by "***", for texts that are shown or
// sent ("http://user:***@host:3128"); a text without one is returned unchanged.
std::string redact_proxy(const std::string& proxy);

}  // namespace shiftover::net
