// The search itself with made-up ways: order, the remembered way, the report and its slot.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "net/diagnosis.h"
#include "net/reach.h"

namespace shiftover::net {
namespace {

// Both ways go without a proxy and differ only in the TLS choice. With an empty proxy list they
// are the whole search, in this order.
const ReachWay direct_app{std::nullopt, TlsChoice::AppTls};
const ReachWay direct_sys{std::nullopt, TlsChoice::SystemTls};

// A network where only the listed ways work, recording every way tried and every probe.
struct FakeNetwork {
    std::vector<std::string> proxies;
    std::vector<ReachWay> working;
    std::vector<ReachWay> tried;
    std::vector<std::string> probed;
    std::vector<std::string> urls;

    // The callbacks capture this, so the FakeNetwork must outlive the finder and stay where it is.
    // on_attempt is left unset; a test that wants it sets it itself.
    WayFinder finder() {
        WayFinder f;
        f.list_proxies = [this](const std::string& url) {
            urls.push_back(url);
            return proxies;
        };
        f.try_way = [this](const std::string&, const ReachWay& way) -> std::optional<WayFailure> {
            tried.push_back(way);
            // An empty result means success. Proxy and TLS choice must both match, so one proxy
            // can work with SystemTls and fail with AppTls.
            if (std::find(working.begin(), working.end(), way) != working.end()) return std::nullopt;
            return WayFailure{"Connection refused by " + describe_way(way), FailureKind::ConnectionFailed};
        };
        f.probe_plain = [this](const std::string& address) -> std::optional<std::string> {
            probed.push_back(address);
            return "HTTP/1.1 403 Forbidden\nServer: Filter";
        };
        return f;
    }
};

class FindWay : public ::testing::Test {
protected:
    // The remembered way outlives a single test; left in place, it could be tried first in the
    // next one and upset the expected order.
    void SetUp() override { forget_remembered_way(); }
};

TEST_F(FindWay, NoProxiesTriesDirectAppThenSystemAndReportsBoth) {
    FakeNetwork net;
    const auto result = find_way("https://z.example.com:8443", net.finder());
    ASSERT_TRUE(std::holds_alternative<ReachReport>(result));
    const auto& report = std::get<ReachReport>(result);
    EXPECT_EQ(net.tried, (std::vector<ReachWay>{direct_app, direct_sys}));
    // Proxies are looked up once per search, for the version URL built from the address, while the
    // probe below gets the bare address.
    EXPECT_EQ(net.urls, std::vector<std::string>{"https://z.example.com:8443/api/version"});
    EXPECT_EQ(report.address, "https://z.example.com:8443");
    ASSERT_EQ(report.attempts.size(), 2u);
    EXPECT_EQ(report.attempts[1].way, direct_sys);
    EXPECT_TRUE(report.attempts[1].error);
    EXPECT_EQ(report.attempts[1].kind, FailureKind::ConnectionFailed) << "the attempt keeps the kind it was given";
    EXPECT_EQ(report.plain_answer, "HTTP/1.1 403 Forbidden\nServer: Filter");
    EXPECT_EQ(net.probed, std::vector<std::string>{"https://z.example.com:8443"});
    EXPECT_FALSE(remembered_way());
}

TEST_F(FindWay, OnlyHttpsAddressesAreProbed) {
    // The upper-case HTTPS shows that the scheme is compared with case, and the last address that
    // a missing scheme does not count as https.
    for (const std::string address : {"http://z.example.com", "HTTPS://z.example.com", "z.example.com"}) {
        FakeNetwork net;
        const auto report = std::get<ReachReport>(find_way(address, net.finder()));
        EXPECT_TRUE(net.probed.empty()) << address;
        EXPECT_FALSE(report.plain_answer) << address;
    }
}

TEST_F(FindWay, StopsAtTheFirstWayThatWorksAndRemembersIt) {
    FakeNetwork net;
    net.proxies = {"http://p1:1", "socks5://p2:2"};
    // Two ways would work, but the AppTls ways, the direct one included, come before the SystemTls
    // ones. The order starts p1, p2, direct, so the search ends at the third and never reaches p1
    // with SystemTls.
    net.working = {direct_app, {"http://p1:1", TlsChoice::SystemTls}};
    std::vector<ReachAttempt> seen;
    auto finder = net.finder();
    finder.on_attempt = [&](const ReachAttempt& a) { seen.push_back(a); };
    const auto result = find_way("https://z", finder);
    ASSERT_TRUE(std::holds_alternative<ReachWay>(result));
    EXPECT_EQ(std::get<ReachWay>(result), direct_app);
    EXPECT_EQ(net.tried, (std::vector<ReachWay>{
                             {"http://p1:1", TlsChoice::AppTls}, {"socks5://p2:2", TlsChoice::AppTls}, direct_app}));
    ASSERT_EQ(seen.size(), 3u);
    // on_attempt is also called for the success, as an attempt without an error.
    EXPECT_FALSE(seen[2].error);
    EXPECT_TRUE(net.probed.empty());
    const auto remembered = remembered_way();
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->address, "https://z");
    EXPECT_EQ(remembered->way, direct_app);
}

TEST_F(FindWay, RememberedWayGoesFirstOnceAndOnlyForTheSameAddress) {
    FakeNetwork first;
    first.proxies = {"http://p1:1"};
    // This way is found third, after p1 and direct with AppTls. Being remembered but not the
    // normal first choice, it makes the changed order of the next search visible.
    first.working = {{"http://p1:1", TlsChoice::SystemTls}};
    ASSERT_TRUE(std::holds_alternative<ReachWay>(find_way("https://z", first.finder())));

    // Same address, the remembered way fails now: it is tried first and not again.
    FakeNetwork second;
    second.proxies = first.proxies;
    const auto report = std::get<ReachReport>(find_way("https://z", second.finder()));
    // One proxy and the direct way, each with two TLS choices, make four ways. The remembered one
    // moves from third place to the front and is skipped later, so the count stays four.
    EXPECT_EQ(second.tried,
              (std::vector<ReachWay>{
                  {"http://p1:1", TlsChoice::SystemTls}, {"http://p1:1", TlsChoice::AppTls}, direct_app, direct_sys}));
    EXPECT_EQ(report.attempts.size(), 4u);
    // A failed search leaves the remembered way as it was.
    ASSERT_TRUE(remembered_way());
    EXPECT_EQ(remembered_way()->way, (ReachWay{"http://p1:1", TlsChoice::SystemTls}));

    // Another address (even one differing only by a trailing "/") ignores it.
    FakeNetwork third;
    third.proxies = first.proxies;
    // Addresses are compared and joined as plain text: the extra slash makes this a different
    // address and stays in the URL as a double slash.
    find_way("https://z/", third.finder());
    EXPECT_EQ(third.tried.front(), (ReachWay{"http://p1:1", TlsChoice::AppTls}));
    EXPECT_EQ(third.urls, std::vector<std::string>{"https://z//api/version"});

    // A remembered way that is no longer among the ways offered is still tried first.
    FakeNetwork fourth;
    // No proxies are listed, so the normal ways are the two direct ones. The remembered proxy way
    // still precedes them and fails; direct_sys then works and replaces it.
    fourth.working = {direct_sys};
    find_way("https://z", fourth.finder());
    EXPECT_EQ(fourth.tried, (std::vector<ReachWay>{{"http://p1:1", TlsChoice::SystemTls}, direct_app, direct_sys}));
    EXPECT_EQ(remembered_way()->way, direct_sys);
}

TEST_F(FindWay, SearchesOnSeveralThreadsShareTheRememberedWayAndTheReportSlot) {
    // Connect tasks search on threads of their own: the remembered way is only ever seen whole,
    // and each search's report is its own.
    WayFinder finder;
    // The callbacks capture nothing, so the threads can share one finder without a lock.
    finder.list_proxies = [](const std::string&) { return std::vector<std::string>{"http://p:1"}; };
    finder.try_way = [](const std::string& address, const ReachWay& way) -> std::optional<WayFailure> {
        // A good address works only with SystemTls and a bad one not at all, so a remembered way
        // must pair a good address with SystemTls. Any other pair would be a mixture.
        if (address.find("good") != std::string::npos && way.tls == TlsChoice::SystemTls) return std::nullopt;
        return WayFailure{"Connection refused", FailureKind::ConnectionFailed};
    };
    finder.probe_plain = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };

    const std::vector<std::string> addresses{"https://good-1", "https://bad-1", "https://good-2", "https://bad-2"};
    std::atomic<int> running{static_cast<int>(addresses.size())};
    std::vector<std::thread> searches;
    for (const auto& address : addresses) {
        searches.emplace_back([&, address] {
            for (int i = 0; i < 200; ++i) {
                const auto found = find_way(address, finder);
                EXPECT_EQ(std::holds_alternative<ReachWay>(found), address.find("good") != std::string::npos);
                if (const auto* report = std::get_if<ReachReport>(&found)) {
                    EXPECT_EQ(report->address, address);
                    EXPECT_EQ(report->attempts.size(), 4u);
                }
            }
            // Counted down last, so the polling loop below goes on reading for as long as a search
            // is running.
            --running;
        });
    }
    while (running.load() > 0) {
        // Address and way are checked on one snapshot; two separate calls could straddle a change
        // made by another thread.
        if (const auto remembered = remembered_way()) {
            EXPECT_NE(remembered->address.find("good"), std::string::npos);
            EXPECT_EQ(remembered->way.tls, TlsChoice::SystemTls);
        }
    }
    for (auto& search : searches) search.join();
}

TEST_F(FindWay, ProxiesTextsAreKeptInTheReport) {
    FakeNetwork net;
    net.proxies = {"http://a:1", "http://b:2"};
    const auto report = std::get<ReachReport>(find_way("http://z", net.finder()));
    EXPECT_EQ(report.proxies, net.proxies);
    // Two proxies and the direct way, each with two TLS choices: 3 x 2 = 6.
    EXPECT_EQ(report.attempts.size(), 6u);
}

TEST(Profiles, TrialAndWorkingLimits) {
    using std::chrono::seconds;
    const auto trial = timeouts_of(ClientProfile::Trial);
    EXPECT_EQ(trial.connect, seconds(8));
    EXPECT_EQ(trial.head, seconds(20));
    EXPECT_EQ(trial.body, seconds(20));
    // The limit for the whole is lower than the stages added up, 8 + 20 + 20 = 48 seconds, so it
    // is a bound of its own.
    EXPECT_EQ(trial.whole, seconds(30));
    const auto working = timeouts_of(ClientProfile::Working);
    EXPECT_EQ(working.connect, seconds(20));
    EXPECT_EQ(working.head, seconds(600));
    EXPECT_EQ(working.body, seconds(600));
    EXPECT_FALSE(working.whole);
}

TEST(Profiles, UnusableProxyTextsAreRefusedWithTheirReason) {
    struct Case {
        std::string proxy;
        std::string expected;
    };
    // Each expected text is the proxy, a colon and the reason. 99999 is above 65535, and the
    // password in the last case must appear as ***.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:99999", "http://127.0.0.1:99999: Port number was not a decimal number between 0 and 65535"},
        {"ftp://p:21", "ftp://p:21: Unsupported proxy scheme 'ftp'"},
        {"http://u:secret@p:99999", "http://u:***@p:99999: Port number was not a decimal number between 0 and 65535"},
    };
    for (const auto& c : cases) {
        for (const auto tls : {TlsChoice::AppTls, TlsChoice::SystemTls}) {
            const auto made = client_for_way(ReachWay{c.proxy, tls}, ClientProfile::Trial);
            ASSERT_TRUE(std::holds_alternative<std::string>(made)) << c.proxy;
            EXPECT_EQ(std::get<std::string>(made), c.expected);
            // try_way must return the same text with the kind ProxyFailed, not ConnectionFailed:
            // the proxy is at fault, not the target address.
            EXPECT_EQ(try_way("http://127.0.0.1:1", ReachWay{c.proxy, tls}),
                      (WayFailure{c.expected, FailureKind::ProxyFailed}));
        }
    }
    // A well-formed proxy yields a client. The test starts nothing on port 1080, so making the
    // client must not depend on a proxy answering.
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<HttpClient>>(
        client_for_way(ReachWay{"socks5://127.0.0.1:1080", TlsChoice::AppTls}, ClientProfile::Working)));
}

}  // namespace
}  // namespace shiftover::net
