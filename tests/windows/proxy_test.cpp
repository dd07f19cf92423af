// The proxies of the current user's Windows settings, read through WinHTTP from what the
// registry holds: the manual list, and the answer of a configuration script.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "net/proxies.h"
#include "platform/proxy_settings.h"
#include "support/raw_server.h"

namespace {

constexpr wchar_t connections_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t settings_value[] = L"DefaultConnectionSettings";
const std::string url = "https://zarvo.example/api/version";

// The manual list the test stage stores for the current user before the tests run (with
// `reg add`, as the settings dialog would).
constexpr char stored_manual_list[] = "http=127.0.0.1:3128;https=127.0.0.1:8443";

std::vector<std::string> proxies_without_environment(const std::vector<std::string>& lists) {
    return shiftover::net::list_proxies_from(lists, [](const char*) { return std::optional<std::string>(); });
}

TEST(SystemProxies, TheCurrentUsersManualListFromTheRegistry) {
    const auto lists = shiftover::platform::system_proxy_lists(url);
    ASSERT_EQ(lists, (std::vector<std::string>{stored_manual_list}));
    // The https= entry is the one tried first.
    EXPECT_EQ(proxies_without_environment(lists),
              (std::vector<std::string>{"http://127.0.0.1:8443", "http://127.0.0.1:3128"}));
}

// The settings blob as Windows keeps it: a header (version, counter, flags), then the
// proxy list, the bypass list and the configuration script's address, each with its length.
std::vector<unsigned char> settings_blob(std::uint32_t flags, const std::string& proxy, const std::string& script) {
    std::vector<unsigned char> blob;
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) blob.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    const auto put_text = [&](const std::string& text) {
        put32(static_cast<std::uint32_t>(text.size()));
        blob.insert(blob.end(), text.begin(), text.end());
    };
    put32(0x46);
    put32(1);
    put32(flags);
    put_text(proxy);
    put_text("<local>");
    put_text(script);
    blob.resize(blob.size() + 32, 0);
    return blob;
}

// Puts a blob in the registry for one test and the one that was there back after it.
class StoredSettings {
public:
    explicit StoredSettings(const std::vector<unsigned char>& blob) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, connections_key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                          nullptr);
        DWORD size = 0;
        if (::RegQueryValueExW(key_, settings_value, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            saved_.emplace(size);
            ::RegQueryValueExW(key_, settings_value, nullptr, nullptr, saved_->data(), &size);
        }
        ::RegSetValueExW(key_, settings_value, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
    }
    ~StoredSettings() {
        if (saved_)
            ::RegSetValueExW(key_, settings_value, 0, REG_BINARY, saved_->data(), static_cast<DWORD>(saved_->size()));
        else
            ::RegDeleteValueW(key_, settings_value);
        ::RegCloseKey(key_);
    }
    StoredSettings(const StoredSettings&) = delete;
    StoredSettings& operator=(const StoredSettings&) = delete;

private:
    HKEY key_ = nullptr;
    std::optional<std::vector<unsigned char>> saved_;
};

constexpr std::uint32_t use_proxy = 2;
constexpr std::uint32_t use_script = 4;

TEST(SystemProxies, ConfigurationScriptAnswerComesBeforeTheManualList) {
    shiftover::testing::RawServer script(shiftover::testing::http_reply(
        "application/x-ns-proxy-autoconfig",
        "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:3130; DIRECT\"; }"));
    const StoredSettings settings(settings_blob(use_proxy | use_script, "127.0.0.1:3128",
                                                "http://127.0.0.1:" + std::to_string(script.port()) + "/proxy.pac"));

    const auto lists = shiftover::platform::system_proxy_lists(url);
    // WinHTTP hands back the script's answer as a list of its own ("PROXY a:1; DIRECT" as "a:1").
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(shiftover::net::parse_proxy_list(lists[0]), (std::vector<std::string>{"http://127.0.0.1:3130"}));
    EXPECT_EQ(lists[1], "127.0.0.1:3128");
    EXPECT_GE(script.requests(), 1);
    EXPECT_EQ(proxies_without_environment(lists),
              (std::vector<std::string>{"http://127.0.0.1:3130", "http://127.0.0.1:3128"}));
}

TEST(SystemProxies, AScriptThatCannotBeFetchedLeavesTheManualList) {
    // Port 9 (discard) has no listener on 127.0.0.1 in the tests.
    const StoredSettings settings(
        settings_blob(use_proxy | use_script, "127.0.0.1:3128", "http://127.0.0.1:9/proxy.pac"));
    EXPECT_EQ(shiftover::platform::system_proxy_lists(url), (std::vector<std::string>{"127.0.0.1:3128"}));
}

TEST(SystemProxies, NothingSetGivesNoList) {
    const StoredSettings settings(settings_blob(1, "", ""));  // direct only
    EXPECT_TRUE(shiftover::platform::system_proxy_lists(url).empty());
}

}  // namespace
