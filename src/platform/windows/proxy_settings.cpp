#include "platform/proxy_settings.h"

#include <windows.h>
#include <winhttp.h>

namespace shiftover::platform {
namespace {

std::string to_utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring to_wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring out(static_cast<std::size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

void free_global(wchar_t* p) {
    if (p != nullptr) GlobalFree(p);
}

// What automatic configuration (a PAC script at pac_url, or auto-detection when pac_url is
// empty) gives for url, as a proxy list; empty on any failure.
std::string auto_proxy_for(const std::wstring& url, const wchar_t* pac_url) {
    HINTERNET session = WinHttpOpen(L"Tallowick-Shiftover", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return {};
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (pac_url != nullptr && *pac_url != L'\0') {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = pac_url;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    std::string result;
    if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
        result = to_utf8(info.lpszProxy);
        free_global(info.lpszProxy);
        free_global(info.lpszProxyBypass);
    }
    WinHttpCloseHandle(session);
    return result;
}

}  // namespace

std::vector<std::string> system_proxy_lists(const std::string& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
    std::vector<std::string> lists;
    if (config.fAutoDetect || (config.lpszAutoConfigUrl != nullptr && *config.lpszAutoConfigUrl != L'\0')) {
        auto found = auto_proxy_for(to_wide(url), config.lpszAutoConfigUrl);
        if (!found.empty()) lists.push_back(std::move(found));
    }
    auto manual = to_utf8(config.lpszProxy);
    if (!manual.empty()) lists.push_back(std::move(manual));
    free_global(config.lpszAutoConfigUrl);
    free_global(config.lpszProxy);
    free_global(config.lpszProxyBypass);
    return lists;
}

}  // namespace shiftover::platform
