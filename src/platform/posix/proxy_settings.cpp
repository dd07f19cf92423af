#include "platform/proxy_settings.h"

#include <optional>
#include <string_view>

#include "platform/plain_text.h"
#include "platform/process.h"

namespace shiftover::platform {
namespace {

// One key of the desktop's proxy settings, as printed by gsettings ('text', 3128, uint32 3128).
std::optional<std::string> gsetting(const std::string& schema, const std::string& key) {
    auto out = run_and_capture({"gsettings", "get", schema, key});
    if (!out) return std::nullopt;
    std::string_view v = trim(*out);
    if (v.starts_with("uint32 ")) v.remove_prefix(7);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

// "host:port" for one protocol of the manual settings, or nothing when it is not set or
// holds characters that would break the list format.
std::optional<std::string> manual_entry(const std::string& protocol) {
    const std::string schema = "org.gnome.system.proxy." + protocol;
    const auto host = gsetting(schema, "host");
    const auto port = gsetting(schema, "port");
    if (!host || host->empty() || !port || port->empty() || *port == "0") return std::nullopt;
    if (host->find_first_of(" \t\r\n;='\"") != std::string::npos) return std::nullopt;
    if (port->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return *host + ":" + *port;
}

}  // namespace

// GNOME's manual proxy settings, read with gsettings (started without a shell). A desktop
// without gsettings, or set to no proxy, gives nothing. Automatic configuration scripts are
// not evaluated here: there is no script engine for them on this system.
std::vector<std::string> system_proxy_lists(const std::string& /*url*/) {
    const auto mode = gsetting("org.gnome.system.proxy", "mode");
    if (!mode || *mode != "manual") return {};
    std::string list;
    for (const auto& [protocol, word] :
         {std::pair{"https", "https="}, std::pair{"http", "http="}, std::pair{"socks", "socks="}}) {
        if (const auto entry = manual_entry(protocol)) {
            if (!list.empty()) list += ";";
            list += std::string(word) + *entry;
        }
    }
    if (list.empty()) return {};
    return {list};
}

}  // namespace shiftover::platform
