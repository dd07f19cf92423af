// The desktop's proxy settings read through gsettings, with a stand-in gsettings program
// first on PATH that answers as a GNOME desktop set to manual proxies would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "net/proxies.h"
#include "platform/proxy_settings.h"

namespace shiftover::net {
namespace {

namespace fs = std::filesystem;

// Runs the proxy lookup against a temporary folder that holds the script and stands at the front
// of PATH during each test. The script takes the mode from FAKE_PROXY_MODE in the environment, so
// a test must set that variable before it asks for the proxies. TearDown puts the saved PATH back,
// drops the mode and deletes the folder.
class SystemProxies : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the text must be writable, and dir_ can take it
        // only afterwards.
        std::string pattern = (fs::temp_directory_path() / "shiftover-gsettings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const fs::path script = dir_ / "gsettings";
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before it is run.
        std::ofstream(script) << R"(#!/bin/sh
case "$2 $3" in
  "org.gnome.system.proxy mode") echo "'$FAKE_PROXY_MODE'" ;;
  "org.gnome.system.proxy.https host") echo "'secure.proxy.example'" ;;
  "org.gnome.system.proxy.https port") echo "8443" ;;
  "org.gnome.system.proxy.http host") echo "'web.proxy.example'" ;;
  "org.gnome.system.proxy.http port") echo "uint32 3128" ;;
  "org.gnome.system.proxy.socks host") echo "'bad;host'" ;;
  "org.gnome.system.proxy.socks port") echo "1080" ;;
  *) exit 1 ;;
esac
)";
        fs::permissions(script, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        saved_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
        // Proxy variables of the computer running the tests would otherwise turn up in what
        // list_proxies returns.
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"})
            ::unsetenv(name);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        ::unsetenv("FAKE_PROXY_MODE");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
    std::string saved_path_;
};

TEST_F(SystemProxies, ManualGnomeProxiesBecomeProxyTexts) {
    ::setenv("FAKE_PROXY_MODE", "manual", 1);
    // The socks host would break the list format and is left out.
    EXPECT_EQ(platform::system_proxy_lists("https://z/api/version"),
              std::vector<std::string>{"https=secure.proxy.example:8443;http=web.proxy.example:3128"});
    ::setenv("https_proxy", "http://web.proxy.example:3128", 1);
    // The variable repeats the system's http entry, web.proxy.example:3128, so the list holds it
    // once, at its system place.
    EXPECT_EQ(list_proxies("https://z/api/version"),
              (std::vector<std::string>{"http://secure.proxy.example:8443", "http://web.proxy.example:3128"}));
    ::unsetenv("https_proxy");
}

TEST_F(SystemProxies, NoneOrAutomaticGivesNothing) {
    for (const char* mode : {"none", "auto"}) {
        ::setenv("FAKE_PROXY_MODE", mode, 1);
        EXPECT_TRUE(platform::system_proxy_lists("https://z/api/version").empty()) << mode;
    }
}

}  // namespace
}  // namespace shiftover::net
