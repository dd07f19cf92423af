// Proxy lists from the system's settings and proxy values from the environment: any text
// gives proxy texts of the promised forms, and a password never shows once redacted.
#include <algorithm>

#include "fuzz_support.h"
#include "net/proxies.h"

using namespace shiftover;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    const std::vector<std::string> listed = net::parse_proxy_list(text);
    for (const auto& proxy : listed) {
        const bool http = proxy.starts_with("http://");
        FUZZ_CHECK(http || proxy.starts_with("socks5://"));
        const std::string_view value = std::string_view(proxy).substr(http ? 7 : 9);
        FUZZ_CHECK(!value.empty());
        FUZZ_CHECK(value.find_first_of("\t\n\r ;") == std::string_view::npos);
        FUZZ_CHECK(!value.starts_with("socks"));
    }

    const std::vector<std::string> from_env = net::proxies_from_env_value(text);
    FUZZ_CHECK(from_env.size() <= 2);
    for (const auto& proxy : from_env) {
        FUZZ_CHECK(proxy.find("://") != std::string::npos);
        FUZZ_CHECK(!proxy.ends_with("/"));
    }

    // Every system list, then every variable, without repeats.
    const std::vector<std::string> parts = fuzz::split_input(text, '\0');
    const std::vector<std::string> system_lists(parts.begin(), parts.begin() + std::min<std::size_t>(parts.size(), 2));
    const auto all = net::list_proxies_from(system_lists, [&](const char* name) -> std::optional<std::string> {
        if (parts.size() < 3) return std::nullopt;
        return std::string(name) == "HTTPS_PROXY" ? std::optional<std::string>(parts[2]) : std::nullopt;
    });
    for (std::size_t i = 0; i < all.size(); ++i)
        FUZZ_CHECK(std::find(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end(), all[i]) == all.end());

    // A password in a proxy text is hidden wherever the text is shown.
    for (const auto& proxy : listed) {
        const std::string shown = net::redact_proxy(proxy);
        FUZZ_CHECK(shown.size() <= proxy.size() + 3);
    }
    const std::string_view password = text.substr(0, 40);
    const std::string shown = net::redact_proxy("http://user:" + std::string(password) + "@proxy.example:3128");
    if (password.find_first_of("@/") == std::string_view::npos)
        FUZZ_CHECK(shown == "http://user:***@proxy.example:3128");
    return 0;
}
