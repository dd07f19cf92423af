#include "platform/proxy_settings.h"

#include <windows.h>
#include <winhttp.h>

#include "platform/windows/win_text.h"

namespace shiftover::platform {
namespace {

std::string text_of(const wchar_t* text) { return text == nullptr ? std::string() : utf8_from_wide(text); }

// WinHTTP hands its strings out from the global heap; every one is given back here.
void free_global(wchar_t* p) {
    if (p != nullptr) ::GlobalFree(p);
}

// The current user's settings, released on every path.
struct UserProxyConfig {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    bool read = false;
    UserProxyConfig() : read(::WinHttpGetIEProxyConfigForCurrentUser(&config) != FALSE) {}
    ~UserProxyConfig() {
        free_global(config.lpszAutoConfigUrl);
        free_global(config.lpszProxy);
        free_global(config.lpszProxyBypass);
    }
    UserProxyConfig(const UserProxyConfig&) = delete;
    UserProxyConfig& operator=(const UserProxyConfig&) = delete;
};

// What automatic configuration gives for url, as a proxy list; empty on any failure. A
// configuration script's address, when set, is used alone; otherwise the script is looked
// for on the network (DHCP, then DNS).
std::string auto_proxy_for(const std::wstring& url, const wchar_t* script_url) {
    HINTERNET session = ::WinHttpOpen(L"Tallowick-Shiftover", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return {};
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (script_url != nullptr && *script_url != L'\0') {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script_url;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    std::string result;
    if (::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
        result = text_of(info.lpszProxy);
        free_global(info.lpszProxy);
        free_global(info.lpszProxyBypass);  // the bypass list is not used
    }
    ::WinHttpCloseHandle(session);
    return result;
}

}  // namespace

std::vector<std::string> system_proxy_lists(const std::string& url) {
    const UserProxyConfig user;
    if (!user.read) return {};
    const auto& config = user.config;
    std::vector<std::string> lists;
    const bool has_script = config.lpszAutoConfigUrl != nullptr && *config.lpszAutoConfigUrl != L'\0';
    if (config.fAutoDetect || has_script) {
        auto found = auto_proxy_for(wide_from_utf8(url), config.lpszAutoConfigUrl);
        if (!found.empty()) lists.push_back(std::move(found));
    }
    auto manual = text_of(config.lpszProxy);
    if (!manual.empty()) lists.push_back(std::move(manual));
    return lists;
}

}  // namespace shiftover::platform
