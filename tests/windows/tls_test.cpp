// The two TLS stacks of the Windows program against servers the test stage starts on
// 127.0.0.1: the OpenSSL the program carries and Schannel (the library beside the
// program) both trust exactly the roots of the Windows certificate store.
//
// The test stage names, in environment variables, a test certificate authority
// (SHIFTOVER_TEST_CA, PEM), a server whose certificate it signed (SHIFTOVER_TEST_TLS_PORT)
// and one with a certificate nobody trusts (SHIFTOVER_TEST_UNTRUSTED_PORT).
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/diagnosis.h"
#include "net/reach.h"
#include "platform/environment.h"
#include "platform/root_certificates.h"
#include "trust_authority.h"

namespace {

using namespace shiftover;

struct TlsServers {
    std::string trusted;  // "https://127.0.0.1:{port}"
    std::string untrusted;
};

std::optional<TlsServers> servers() {
    const auto ca = platform::env_path("SHIFTOVER_TEST_CA");
    const auto trusted = platform::env_text("SHIFTOVER_TEST_TLS_PORT");
    const auto untrusted = platform::env_text("SHIFTOVER_TEST_UNTRUSTED_PORT");
    if (!ca || !trusted || !untrusted) return std::nullopt;
    static const bool trusted_once = windows_test::trust_authority(*ca);
    if (!trusted_once) return std::nullopt;
    return TlsServers{"https://127.0.0.1:" + *trusted, "https://127.0.0.1:" + *untrusted};
}

// Wine's Schannel hands certificates to its callers unchecked (its own HTTP stacks check them
// themselves), so under Wine only Windows' own Schannel can show a rejection.
bool schannel_checks_certificates() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

class BothStacks : public ::testing::TestWithParam<net::TlsChoice> {};

TEST_P(BothStacks, ReachAServerWhoseAuthorityIsInTheStore) {
    const auto s = servers();
    if (!s) GTEST_SKIP() << "the test stage started no TLS servers";
    EXPECT_EQ(net::try_way(s->trusted, net::ReachWay{std::nullopt, GetParam()}), std::nullopt);
}

TEST_P(BothStacks, RejectACertificateFromOutsideTheStore) {
    const auto s = servers();
    if (!s) GTEST_SKIP() << "the test stage started no TLS servers";
    if (GetParam() == net::TlsChoice::SystemTls && !schannel_checks_certificates())
        GTEST_SKIP() << "this Schannel does not check certificates itself";
    const auto error = net::try_way(s->untrusted, net::ReachWay{std::nullopt, GetParam()});
    ASSERT_TRUE(error) << "a certificate from outside the store was accepted";
    EXPECT_EQ(error->kind, net::FailureKind::CertificateRejected) << error->text;
}

std::string stack_name(const ::testing::TestParamInfo<net::TlsChoice>& stack) {
    return stack.param == net::TlsChoice::AppTls ? "App" : "System";
}

INSTANTIATE_TEST_SUITE_P(Windows, BothStacks, ::testing::Values(net::TlsChoice::AppTls, net::TlsChoice::SystemTls),
                         stack_name);

TEST(FindWay, TheCarriedStackFirstThenTheSystemsWhenItFails) {
    const auto s = servers();
    if (!s) GTEST_SKIP() << "the test stage started no TLS servers";
    net::WayFinder finder = net::real_way_finder();
    finder.list_proxies = [](const std::string&) { return std::vector<std::string>{}; };
    const auto found = net::find_way(s->trusted, finder);
    ASSERT_TRUE(std::holds_alternative<net::ReachWay>(found));
    EXPECT_EQ(std::get<net::ReachWay>(found).tls, net::TlsChoice::AppTls);
    EXPECT_FALSE(std::get<net::ReachWay>(found).proxy);

    // Against a certificate from outside the store the carried stack fails first.
    std::vector<net::ReachAttempt> attempts;
    finder.on_attempt = [&](const net::ReachAttempt& a) { attempts.push_back(a); };
    const auto failed = net::find_way(s->untrusted, finder);
    ASSERT_GE(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].way, (net::ReachWay{std::nullopt, net::TlsChoice::AppTls}));
    ASSERT_TRUE(attempts[0].error);
    EXPECT_EQ(net::classify_failure(*attempts[0].error), net::FailureKind::CertificateRejected) << *attempts[0].error;
    if (!schannel_checks_certificates()) return;
    ASSERT_TRUE(std::holds_alternative<net::ReachReport>(failed));
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[1].way.tls, net::TlsChoice::SystemTls);
    EXPECT_EQ(net::classify_failure(*attempts[1].error), net::FailureKind::CertificateRejected) << *attempts[1].error;
}

// The carried stack reads the Windows store once for a client, however many connections the
// client makes, also at once: the test's server closes each connection after its answer, so
// every request is a connection of its own. Read for each connection instead, the whole store
// was decoded again and again, and under Wine a run's 32 uploads connecting at once outlasted
// their connect limit.
std::atomic<int> store_reads{0};
platform::RootCertificates counted_read() {
    ++store_reads;
    return platform::read_system_roots();
}

TEST(CarriedStack, ReadsTheStoreOnceForAClientsManyConnections) {
    const auto s = servers();
    if (!s) GTEST_SKIP() << "the test stage started no TLS servers";
    platform::RootCertificateCalls& calls = platform::root_certificate_calls();
    const platform::RootCertificateCalls saved = calls;
    calls.read = counted_read;
    store_reads = 0;
    auto made = net::client_for_way(net::ReachWay{std::nullopt, net::TlsChoice::AppTls}, net::ClientProfile::Working);
    const auto client = std::get<std::shared_ptr<net::HttpClient>>(made);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                net::HttpRequest request;
                request.url = s->trusted + "/api/version";
                const auto out = client->perform(request);
                if (out.reply && out.reply->status == 200) ++answered;
            }
        });
    for (auto& t : threads) t.join();
    calls = saved;
    EXPECT_EQ(answered.load(), 12);
    EXPECT_EQ(store_reads.load(), 1);
}

}  // namespace
