// The search against the substitute ZARVO server: directly, over HTTPS with both TLS stacks,
// and through a proxy.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "net/diagnosis.h"
#include "net/reach.h"

namespace shiftover::net {
namespace {

using namespace std::chrono_literals;
using namespace testing;

const Timeouts limits{3000ms, 5000ms, 5000ms, 10000ms};

#ifdef SHIFTOVER_ZARVO_SERVER
// zarvo-server on a free loopback port with its own data folder.
class ZarvoServer {
public:
    explicit ZarvoServer(const std::optional<CertFiles>& tls = std::nullopt) : port_(free_port()) {
        std::vector<std::string> argv = {SHIFTOVER_ZARVO_SERVER,           "serve",  "--data",
                                         (data_.path() / "data").string(), "--port", std::to_string(port_)};
        if (tls) argv.insert(argv.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
        child_ = std::make_unique<Child>(argv);
        ready_ = child_->started() && wait_for_port(port_);
        address_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

private:
    TempDir data_;
    int port_;
    std::unique_ptr<Child> child_;
    bool ready_ = false;
    std::string address_;
};

TEST(ZarvoSubstitute, FoundDirectlyAndThroughAProxyWithBothTlsStacks) {
    ProxyEnvironment env;
    forget_remembered_way();
    ZarvoServer plain;
    ASSERT_TRUE(plain.ready());
    for (const auto tls : {TlsChoice::AppTls, TlsChoice::SystemTls})
        EXPECT_EQ(try_way(plain.address(), ReachWay{std::nullopt, tls}, limits), std::nullopt);

    Tinyproxy proxy;
    ASSERT_TRUE(proxy.ready());
    const std::string p = "http://127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(try_way(plain.address(), ReachWay{p, TlsChoice::SystemTls}, limits), std::nullopt);

    if (!trusted_test_ca()) GTEST_SKIP() << "HTTPS needs the test authority (run through with_test_ca.sh as root)";
    TempDir dir;
    ZarvoServer secure(make_certificate(dir.path(), "zarvo", {}, true));
    ASSERT_TRUE(secure.ready());
    for (const auto& way : {ReachWay{std::nullopt, TlsChoice::AppTls}, ReachWay{std::nullopt, TlsChoice::SystemTls},
                            ReachWay{p, TlsChoice::AppTls}, ReachWay{p, TlsChoice::SystemTls}})
        EXPECT_EQ(try_way(secure.address(), way, limits), std::nullopt) << describe_way(way);
}
#else
TEST(ZarvoSubstitute, FoundDirectlyAndThroughAProxyWithBothTlsStacks) {
    GTEST_SKIP() << "the substitute server is not part of this build (SHIFTOVER_BUILD_SERVER=OFF)";
}
#endif

}  // namespace
}  // namespace shiftover::net
