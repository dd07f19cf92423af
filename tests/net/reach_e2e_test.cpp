// The search and its clients against real servers, proxies and certificates, each started
// by the test on 127.0.0.1. Run through with_test_ca.sh, which makes a test authority that
// only this process trusts.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>

#include "fixtures.h"
#include "net/diagnosis.h"
#include "net/proxies.h"
#include "net/reach.h"
#include "platform/environment.h"

namespace shiftover::net {
namespace {

// Turns an outcome into something a test can compare in one step: a way that worked stays empty, a
// failed one becomes its text. AnswersThatAreNotZarvos relies on this to hold accepted and
// rejected answers in one table.
std::optional<std::string> text_of(const std::optional<WayFailure>& failure) {
    if (!failure) return std::nullopt;
    return failure->text;
}

using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;

// The two ways without a proxy differ only in the TLS stack. A search tries the app's TLS first,
// so the system's one shows up in the attempts when the app's has failed.
const ReachWay direct_app{std::nullopt, TlsChoice::AppTls};
const ReachWay direct_sys{std::nullopt, TlsChoice::SystemTls};

// The order matters, as the fields are filled by position: connecting (TLS handshake included),
// waiting for the answer to begin, the longest gap inside the body, and the whole request.
// HeadBodyAndWholeRequestLimits shortens the last three in turn.
const Timeouts test_limits{2000ms, 2000ms, 2000ms, 6000ms};
// The plain-text probe has limits of its own, apart from those of the attempts, so a test that
// shortens one must pass the other as well.
const platform::TcpLimits probe_limits{1000ms, 1000ms};

// Closes the expected messages built below. It begins with a space because it is appended straight
// after a full stop. The wording is written out by hand, so a change to the text that
// diagnosis_text produces has to be repeated here.
const std::string tail =
    " You do not need to change anything yourself: click \"Email Tallowick Support\", and we will take care of it "
    "with you.";

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would run on. The caller supplies the closing
// semicolon.
#define REQUIRE_TEST_CA()                                                                                      \
    if (!trusted_test_ca())                                                                                    \
    GTEST_SKIP() << "needs a private mount namespace (run as root through with_test_ca.sh) so that only this " \
                    "test trusts its certificate authority"

// The search as the program runs it, with the given lists standing for the system's proxy
// settings and time limits short enough for a test.
WayFinder test_finder(std::vector<std::string> system_lists = {}, Timeouts limits = test_limits,
                      platform::TcpLimits probe = probe_limits) {
    WayFinder f;
    // The lists are captured by value, since the finder outlives this call. The environment is
    // read when the search asks for proxies, not here, so variables that a test sets before
    // searching count.
    f.list_proxies = [system_lists](const std::string&) {
        return list_proxies_from(system_lists, [](const char* name) { return platform::env_text(name); });
    };
    // The call inside the lambda reaches the free function try_way, not the member being assigned;
    // the lambda adds the test's limits to the two arguments that the search passes.
    f.try_way = [limits](const std::string& address, const ReachWay& way) { return try_way(address, way, limits); };
    f.probe_plain = [probe](const std::string& address) { return probe_plain(address, probe); };
    return f;
}

// The outcome of one search. Exactly one of found and report is set, as find_way returns either a
// way or a report; attempts is filled in both cases.
struct Search {
    std::optional<ReachWay> found;
    std::vector<ReachAttempt> attempts;  // every attempt, the successful one included
    std::optional<ReachReport> report;
};

// Takes the finder by value, so that hooking on_attempt leaves the caller's finder unchanged. The
// callback holds a reference to the local result, which is sound because find_way calls it before
// this function returns.
Search search(const std::string& address, WayFinder finder) {
    Search s;
    finder.on_attempt = [&](const ReachAttempt& a) { s.attempts.push_back(a); };
    auto result = find_way(address, finder);
    if (auto* way = std::get_if<ReachWay>(&result))
        s.found = *way;
    else
        s.report = std::get<ReachReport>(result);
    return s;
}

// One expected attempt. With kind absent the error must be absent too, and error_pattern is then
// not looked at, which is why successful rows pass an empty string.
struct Expected {
    ReachWay way;
    std::optional<FailureKind> kind;  // absent: the way worked
    std::string error_pattern;        // a regular expression the whole error matches
};

// Compares the attempts in order. The ASSERT checks leave this helper alone, not the test that
// called it, so tests that go on to read the report assert separately that there is one.
void expect_attempts(const Search& s, const std::vector<Expected>& expected) {
    // The loop indexes the attempts by the expected count, so a differing count has to stop the
    // comparison here.
    ASSERT_EQ(s.attempts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& a = s.attempts[i];
        const auto& e = expected[i];
        // Ways and kinds are compared through their printed names, so that a mismatch shows
        // readable words.
        EXPECT_EQ(describe_way(a.way), describe_way(e.way)) << "attempt " << i;
        if (!e.kind) {
            EXPECT_FALSE(a.error) << "attempt " << i << ": " << a.error.value_or("");
            continue;
        }
        ASSERT_TRUE(a.error) << "attempt " << i;
        EXPECT_EQ(failure_kind_name(a.kind), failure_kind_name(*e.kind)) << "attempt " << i << ": " << *a.error;
        // regex_match must cover the whole error, unlike regex_search. A pattern for part of a
        // text therefore needs .* at both ends, and literal dots and brackets must be escaped.
        EXPECT_TRUE(std::regex_match(*a.error, std::regex(e.error_pattern)))
            << "attempt " << i << ": " << *a.error << "\n  does not match " << e.error_pattern;
    }
}

// How the detail text names a way, written out here rather than asked of the code it checks
// (the tests that use it have no proxy with a login to hide).
std::string way_words(const ReachWay& way) {
    const std::string tls = way.tls == TlsChoice::AppTls ? "the app's secure connection"
                                                         : "the system's secure connection";
    return way.proxy ? "through the proxy " + *way.proxy + ", with " + tls : "directly, with " + tls;
}

// The detail text for the report, line by line, with the errors as the attempts gave them
// (each already matched against what it must say).
std::string expected_details(const ReachReport& r, const std::string& proxies_line,
                             const std::optional<std::string>& plain) {
    // The app's name and version are literal here, so a new version number breaks the tests that
    // compare details until this line follows it.
    std::string out = "Tallowick Shiftover app 1.0.1 on " + std::string(platform::os_name()) + "\n" +
                      "ZARVO address: " + r.address + "\n" + "Proxies from this computer's settings: " + proxies_line +
                      "\nTried:\n";
    // Goes through the attempts held by the report, in their order. A report follows when all the
    // ways have failed, so a question mark here would mean an attempt without an error and make
    // the comparison fail.
    for (const auto& a : r.attempts) out += "- " + way_words(a.way) + ": " + a.error.value_or("?") + "\n";
    out += plain ? "Plain-text answer on the secure port:\n" + *plain + "\n"
                 : std::string("Plain-text answer on the secure port: none\n");
    return out;
}

// The number of ways is two for each proxy plus two direct ones, for the two TLS stacks. Without a
// proxy that is 2; with two proxies it is 2 × 2 + 2 = 6.
std::string could_not_reach(const std::string& host, std::size_t ways) {
    return "The Shiftover app could not reach " + host + ". The app tried all " + std::to_string(ways) +
           " ways this computer offers. If your web browser opens ZARVO on this computer, something on this "
           "computer or network is stopping other programs." +
           tail;
}

// The optional sentence in the middle says what answered instead. It goes between the count and
// the closing words and must bring its own leading space.
std::string stopped_by_something(std::size_t ways, const std::string& what = "") {
    return "Something on this computer or on your office network stopped the Shiftover app before it reached "
           "your ZARVO, although your web browser reaches it. This is usually security software or an internet "
           "filter that allows only web browsers. The app tried all " +
           std::to_string(ways) + " ways this computer offers." + what + tail;
}

// The closing words of a message that puts a certificate fault on the server's own side.
std::string server_to_fix(std::size_t ways) {
    // Starts with a space, because the callers put it directly after the sentence that names the
    // certificate's fault.
    return " This is for whoever runs your ZARVO to put right on the server. The app tried all " +
           std::to_string(ways) + " ways this computer offers." + tail;
}

// A certificate made out for another name than the address, and one that expired yesterday.
CertOptions for_another_name() {
    CertOptions options;
    options.dns_names = {"other.example"};
    options.ip_addresses = {};
    return options;
}

CertOptions expired_yesterday() {
    CertOptions options;
    // Both days are counted from today. The start lies 30 days back and the end 1 day back, so the
    // certificate has been valid and its end is what the TLS stacks object to.
    options.valid_from_days = -30;
    options.valid_to_days = -1;
    return options;
}

// A regular expression, not plain text: the port and the milliseconds vary from run to run. It
// serves alone for a direct attempt and, after a "proxy host:port: " prefix, for a proxy that
// cannot be reached.
const std::string refused =
    R"(Failed to connect to 127\.0\.0\.1 port \d+ after \d+ ms: Couldn't connect to server \(Connection refused\))";

class Reach : public ::testing::Test {
protected:
    // A successful search leaves its way in state shared by the whole process, which
    // remembered_way() reads. Clearing it before each test keeps the results independent of the
    // order the tests run in.
    void SetUp() override { forget_remembered_way(); }
    // Begins with no proxy variables set, whatever the machine running the tests has. The tests
    // that expect nothing but direct ways depend on this.
    ProxyEnvironment env;
    TempDir dir;
};

TEST_F(Reach, ZarvoOverHttpIsFoundDirectlyWithEitherTls) {
    WebServer server(answer_version);
    // Both ways are tried by hand, because the search below stops at the first one that works and
    // so never gets to the system's TLS.
    for (const auto& way : {direct_app, direct_sys})
        EXPECT_EQ(try_way(server.address(), way, test_limits), std::nullopt) << describe_way(way);
    const auto s = search(server.address(), test_finder());
    expect_attempts(s, {{direct_app, std::nullopt, ""}});
    EXPECT_EQ(remembered_way()->way, direct_app);
}

TEST_F(Reach, ZarvoOverHttpsIsVerifiedByBothTlsStacks) {
    REQUIRE_TEST_CA();
    // The last argument has the certificate signed by the authority this process trusts; passing
    // false gives the untrusted case tested further down.
    WebServer server(answer_version, make_certificate(dir.path(), "zarvo", {}, true));
    for (const auto& way : {direct_app, direct_sys})
        EXPECT_EQ(try_way(server.address(), way, test_limits), std::nullopt) << describe_way(way);
    const auto s = search(server.address(), test_finder());
    expect_attempts(s, {{direct_app, std::nullopt, ""}});
}

TEST_F(Reach, DirectWaysIgnoreProxyVariablesAndADeadProxyIsTheProxysFault) {
    WebServer server(answer_version);
    // Nothing listens on this port, so connecting to the proxy is refused at once and the test
    // does not have to wait for a time limit.
    const int dead = free_port();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead);
    // Six variables name the same proxy, and the attempts below hold it once: duplicates are
    // merged. The trailing slash is dropped as well, since the expected way is written without it.
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"})
        env.set(name, proxy + "/");
    env.set("NO_PROXY", "*");  // must not make the proxy ways direct behind the program's back

    const auto s = search(server.address(), test_finder());
    // After the dead proxy comes the direct way with the app's TLS, before the proxy is tried
    // again with the system's. The search ends there, which leaves two attempts out of four
    // possible ones.
    expect_attempts(s, {{{proxy, TlsChoice::AppTls},
                         FailureKind::ProxyFailed,
                         "proxy 127\\.0\\.0\\.1:" + std::to_string(dead) + ": " + refused},
                        {direct_app, std::nullopt, ""}});
}

TEST_F(Reach, ThroughTinyproxyAndMicrosocksFromTheEnvironment) {
    Tinyproxy http_proxy;
    Microsocks socks;
    // A missing proxy program fails this test instead of skipping it, so a badly prepared machine
    // cannot pass unnoticed.
    ASSERT_TRUE(http_proxy.ready() && socks.ready()) << "tinyproxy and microsocks must be installed";
    // Only requests that came through tinyproxy (which adds its Via header) are answered.
    WebServer server([](httplib::Server& s) {
        s.Get("/api/version", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Via").find("tinyproxy") == std::string::npos) {
                res.status = 403;
                return;
            }
            res.set_content(R"({"version":"test"})", "application/json");
        });
    });
    // The form in which the search reports this proxy: scheme in small letters, no trailing slash.
    // The value set below differs in both respects and must still come out as this.
    const std::string tp = "http://127.0.0.1:" + std::to_string(http_proxy.port());
    // A value in capitals with a trailing slash: its http form comes first and works.
    env.set("HTTPS_PROXY", "HTTPS://127.0.0.1:" + std::to_string(http_proxy.port()) + "/");
    auto s = search(server.address(), test_finder());
    expect_attempts(s, {{{tp, TlsChoice::AppTls}, std::nullopt, ""}});
    EXPECT_EQ(remembered_way()->way, (ReachWay{tp, TlsChoice::AppTls}));

    // SOCKS5 from ALL_PROXY, to the HTTPS server when the test authority can be trusted.
    const std::string sp = "socks5://127.0.0.1:" + std::to_string(socks.port());
    // A second environment starts again without HTTPS_PROXY. Were it still set, the search could
    // go through tinyproxy first and the SOCKS way would not be exercised.
    ProxyEnvironment only_socks;
    only_socks.set("ALL_PROXY", sp);
    // SOCKS passes the bytes on unchanged and adds no Via header, so the server above would answer
    // 403 here. This one answers any client.
    WebServer plain(answer_version);
    s = search(plain.address(), test_finder());
    expect_attempts(s, {{{sp, TlsChoice::AppTls}, std::nullopt, ""}});

    // The same proxies from the system settings, with no variables set.
    ProxyEnvironment none;
    // The searches above have remembered a way. It is cleared so that the order seen next comes
    // from the system's list alone.
    forget_remembered_way();
    // The socks entry is deliberately written first in the list: the expected result shows that
    // the kind of entry decides, not its position.
    s = search(server.address(), test_finder({"socks=127.0.0.1:" + std::to_string(socks.port()) +
                                              ";https=127.0.0.1:" + std::to_string(http_proxy.port())}));
    // https= entries come first.
    expect_attempts(s, {{{tp, TlsChoice::AppTls}, std::nullopt, ""}});
    s = search(plain.address(), test_finder({"socks=127.0.0.1:" + std::to_string(socks.port())}));
    expect_attempts(s, {{{sp, TlsChoice::AppTls}, std::nullopt, ""}});
    // A plain condition and not REQUIRE_TEST_CA, because the checks above need no certificate and
    // should still count when the authority is not trusted.
    if (trusted_test_ca()) {
        WebServer secure(answer_version, make_certificate(dir.path(), "zarvo", {}, true));
        // For an https address tinyproxy merely opens a CONNECT tunnel and cannot add a header
        // inside it, so this server must not ask for Via. All four pairs of proxy and TLS stack
        // have to get through.
        for (const auto& way : {ReachWay{sp, TlsChoice::AppTls}, ReachWay{sp, TlsChoice::SystemTls},
                                ReachWay{tp, TlsChoice::AppTls}, ReachWay{tp, TlsChoice::SystemTls}})
            EXPECT_EQ(try_way(secure.address(), way, test_limits), std::nullopt) << describe_way(way);
    }
}

TEST_F(Reach, SystemProxiesComeFirstAndEveryFailureIsNamed) {
    Tinyproxy http_proxy;
    Microsocks socks;
    ASSERT_TRUE(http_proxy.ready() && socks.ready());
    // The ZARVO address itself points at a closed port, so both proxies work and yet all the ways
    // fail, which is what makes the search produce a report.
    const int closed = free_port();
    const std::string address = "https://127.0.0.1:" + std::to_string(closed);
    const std::string tp_hp = "127.0.0.1:" + std::to_string(http_proxy.port());
    const std::string sp_hp = "127.0.0.1:" + std::to_string(socks.port());
    env.set("http_proxy", "http://" + tp_hp);  // also in the system settings: tried once

    // The DIRECT entry, with its leading space, yields no proxy and no additional attempt: the
    // search tries the direct ways anyway, and the report lists two proxies.
    const auto s = search(address, test_finder({"http=" + tp_hp + ";socks=" + sp_hp + "; DIRECT"}));
    const std::string tp = "http://" + tp_hp;
    const std::string sp = "socks5://" + sp_hp;
    const std::string tunnel = "proxy " + std::regex_replace(tp_hp, std::regex("\\."), "\\.") +
                               ": CONNECT tunnel failed, response 5\\d\\d";
    const std::string socks_failed = "proxy " + std::regex_replace(sp_hp, std::regex("\\."), "\\.") +
                                     R"(: Can't complete SOCKS5 connection to 127\.0\.0\.1\. \(\d+\))";
    // The order is the rule under test: the proxies and then the direct way with the app's TLS,
    // and after that the same three with the system's TLS.
    expect_attempts(s, {{{tp, TlsChoice::AppTls}, FailureKind::ProxyFailed, tunnel},
                        {{sp, TlsChoice::AppTls}, FailureKind::ProxyFailed, socks_failed},
                        {direct_app, FailureKind::ConnectionFailed, refused},
                        {{tp, TlsChoice::SystemTls}, FailureKind::ProxyFailed, tunnel},
                        {{sp, TlsChoice::SystemTls}, FailureKind::ProxyFailed, socks_failed},
                        {direct_sys, FailureKind::ConnectionFailed, refused}});
    ASSERT_TRUE(s.report);
    // The http proxy also stands in http_proxy, yet it appears once, in the place the system
    // settings gave it.
    EXPECT_EQ(s.report->proxies, (std::vector<std::string>{tp, sp}));
    EXPECT_EQ(diagnosis_text(*s.report), could_not_reach("127.0.0.1", 6));
    EXPECT_EQ(support_details(*s.report), expected_details(*s.report, tp + ", " + sp, std::nullopt));
}

TEST_F(Reach, AProxyAskingForALoginFailsAsTheProxys) {
    // Passing true starts a proxy that demands a login; the default one used in the other tests
    // does not.
    Tinyproxy login_proxy(true);
    ASSERT_TRUE(login_proxy.ready());
    const std::string hp = "127.0.0.1:" + std::to_string(login_proxy.port());
    const std::string login = "proxy " + std::regex_replace(hp, std::regex("\\."), "\\.") +
                              R"( asked for a login \(407 Proxy Authentication Required\) that this app cannot give)";
    WebServer plain(answer_version);
    // A bare host and port, without "http=" or a scheme, counts as an http proxy, as the expected
    // way below shows.
    auto s = search(plain.address(), test_finder({hp}));
    // For a plain http address the 407 arrives as an ordinary answer to the request. It must be
    // blamed on the proxy and not read as an answer of the ZARVO server, and the search must go on
    // to the direct way.
    expect_attempts(
        s, {{{"http://" + hp, TlsChoice::AppTls}, FailureKind::ProxyFailed, login}, {direct_app, std::nullopt, ""}});
    // Through the CONNECT tunnel of an HTTPS address, with either TLS.
    const std::string address = "https://127.0.0.1:" + std::to_string(free_port());
    for (const auto tls : {TlsChoice::AppTls, TlsChoice::SystemTls}) {
        const auto error = text_of(try_way(address, ReachWay{"http://" + hp, tls}, test_limits));
        ASSERT_TRUE(error);
        EXPECT_TRUE(std::regex_match(*error, std::regex(login))) << *error;
    }
    // A login written in the proxy's address: the right one is let through, a wrong one is
    // refused in the tunnel (tinyproxy answers it with 401), and the text says so without
    // showing the password.
    const std::string login_refused = "proxy " + std::regex_replace(hp, std::regex("\\."), "\\.") +
                                      R"( refused the login given in its address \(401 Unauthorized\))";
    for (const auto tls : {TlsChoice::AppTls, TlsChoice::SystemTls}) {
        // The right login is tried on the plain address, where a server really answers. The
        // address used for the wrong login has nothing listening, so there the proxy has to refuse
        // before it matters what lies behind it.
        EXPECT_EQ(try_way(plain.address(), ReachWay{"http://shiftover:letmein@" + hp, tls}, test_limits), std::nullopt);
        const auto failed = try_way(address, ReachWay{"http://shiftover:wrong@" + hp, tls}, test_limits);
        const auto error = text_of(failed);
        // Also protects the access to failed further down, since the text is present exactly when
        // the failure is.
        ASSERT_TRUE(error);
        EXPECT_TRUE(std::regex_match(*error, std::regex(login_refused))) << *error;
        EXPECT_EQ(failed->kind, FailureKind::ProxyFailed);
    }
}

// Something that speaks plain HTTP where TLS is expected, as a web filter does.
void blocked_page(httplib::Server& s) {
    // The error handler runs for answers with an error status and fills in the page. That is why
    // the route below, and the one the test adds for "/", set nothing but 403 and still send the
    // full page.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        res.status = 403;
        res.set_header("Server", "OfficeGuard/3.2");
        res.set_content("<html><head><title>Blocked</title></head><body>Not allowed.</body></html>", "text/html");
    });
    s.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
}

TEST_F(Reach, PlainHttpOnTheSecurePortIsDescribed) {
    // The handler runs on a server thread while the test reads the list on its own, so both sides
    // take this lock.
    std::mutex lock;
    std::vector<std::string> plain_requests;  // "{Host} {User-Agent} {Connection}" of each plain GET /
    WebServer filter([&](httplib::Server& s) {
        // Registered before the catch-all route of blocked_page, because httplib uses the first
        // route that matches. In the other order the request would be answered without being
        // recorded.
        s.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(lock);
            plain_requests.push_back(req.get_header_value("Host") + " " + req.get_header_value("User-Agent") + " " +
                                     req.get_header_value("Connection"));
            res.status = 403;
        });
        blocked_page(s);
    });
    // The https scheme is put on a port that speaks plain HTTP, so both handshakes meet something
    // that is not TLS.
    const std::string address = "https://127.0.0.1:" + std::to_string(filter.port());
    const auto s = search(address, test_finder());
    expect_attempts(
        s, {{direct_app, FailureKind::TlsBroken, ".*wrong version number.*"},
            {direct_sys, FailureKind::TlsBroken,
             R"(gnutls_handshake\(\) failed: .* \(corrupt message: the answer to the secure handshake is not TLS\))"}});
    ASSERT_TRUE(s.report);
    ASSERT_TRUE(s.report->plain_answer);
    // The stored answer has bare newlines where HTTP sends carriage return and newline; the checks
    // on the status line and the header rely on that.
    EXPECT_TRUE(s.report->plain_answer->starts_with("HTTP/1.1 403 Forbidden\n")) << *s.report->plain_answer;
    EXPECT_NE(s.report->plain_answer->find("\nServer: OfficeGuard/3.2\n"), std::string::npos);
    EXPECT_TRUE(
        s.report->plain_answer->ends_with("<html><head><title>Blocked</title></head><body>Not allowed.</body></html>"));
    // The sentence in the middle is built from the page's title and the Server header of the plain
    // answer.
    EXPECT_EQ(diagnosis_text(*s.report),
              stopped_by_something(2, " What answered instead: \"Blocked\" (OfficeGuard/3.2)."));
    EXPECT_EQ(support_details(*s.report), expected_details(*s.report, "none", s.report->plain_answer));
    // Probed once, on the address's own port, naming the host without the port.
    std::lock_guard l(lock);
    // Comparing the whole list also checks the count: two attempts failed, but there was one
    // probe.
    EXPECT_EQ(plain_requests, std::vector<std::string>{"127.0.0.1 Tallowick-Shiftover close"});
}

TEST(PlainProbe, ReadsAtMost16KiBAndGivesUpOnSilence) {
    WebServer big([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            // The body alone is longer than plain_probe_limit, so the reading has to stop at the
            // limit and not at the end of the answer.
            res.set_content("<title>Big</title>" + std::string(40'000, 'x'), "text/html");
        });
    });
    const auto bytes = platform::tcp_exchange("127.0.0.1", static_cast<std::uint16_t>(big.port()),
                                              "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                              plain_probe_limit, probe_limits);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), plain_probe_limit);
    // The server has a route for "/" and for nothing else. The 200 expected below therefore shows
    // that the probe leaves the address's path out and asks for the root.
    const auto answer = probe_plain("https://127.0.0.1:" + std::to_string(big.port()) + "/firm", probe_limits);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\n"));
    // The answer is cut off in the middle of the body, but the title near its start is still
    // found. No Server header was sent, so no bracketed name follows it.
    EXPECT_EQ(describe_answer(*answer), "\"Big\"");

    EXPECT_EQ(probe_plain("https://127.0.0.1:" + std::to_string(free_port()), probe_limits), std::nullopt);
    // The .invalid ending is reserved and never resolves, which makes this case independent of the
    // network the test runs in.
    EXPECT_EQ(probe_plain("https://zarvo-shiftover-test.invalid", probe_limits), std::nullopt);
    SilentPort silent;
    const auto started = Clock::now();
    EXPECT_EQ(probe_plain("https://127.0.0.1:" + std::to_string(silent.port()), {300ms, 300ms}), std::nullopt);
    // Bounded by its limits rather than waiting for an answer that never comes: far above
    // the 300 ms asked for, so that only a probe that ignores them fails, not a busy machine.
    EXPECT_LT(Clock::now() - started, 60s);
}

TEST_F(Reach, CertificatesThatAreNotTrustedAreRejectedByBothStacks) {
    struct Case {
        const char* what;
        // Set where the case depends on a trusted authority. Without that trust the certificate
        // would be rejected for its issuer, and the fault meant here would stay hidden.
        bool needs_ca;
        CertOptions options;
        bool trusted_ca;
        std::string app_error;
        std::string system_error;
        std::string message;
    };
    const CertOptions wrong_name = for_another_name();
    const CertOptions expired = expired_yesterday();
    // Security software in between makes certificates for the right name, and new ones: a
    // certificate for another name, or an expired one, is the server's own.
    const std::string fix = server_to_fix(2);
    // The errors of the first case are word for word those of a missing intermediate in the next
    // test, while the expected messages differ: here something in between is blamed, there the
    // server.
    const std::vector<Case> cases = {
        {"untrusted authority (TLS inspection)",
         false,
         {},
         false,
         "SSL certificate problem: unable to get local issuer certificate",
         "server certificate verification failed\\. CAfile: .* CRLfile: none",
         stopped_by_something(2)},
        {"wrong host name", true, wrong_name, true,
         "SSL: no alternative certificate subject name matches target host name '127\\.0\\.0\\.1'",
         ".*certificate.*127\\.0\\.0\\.1.*",
         "The ZARVO server at 127.0.0.1 answers with a certificate made out for another name." + fix},
        {"expired", true, expired, true, "SSL certificate problem: certificate has expired",
         ".*certificate.*(expired|verification failed).*",
         "The certificate of the ZARVO server at 127.0.0.1 has expired." + fix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Passes over one case. REQUIRE_TEST_CA would skip the whole test, including the untrusted
        // authority, which can be checked on any machine.
        if (c.needs_ca && !trusted_test_ca()) continue;
        forget_remembered_way();
        WebServer server(answer_version, make_certificate(dir.path(), "zarvo", c.options, c.trusted_ca));
        const auto s = search(server.address(), test_finder());
        expect_attempts(s, {{direct_app, FailureKind::CertificateRejected, c.app_error},
                            {direct_sys, FailureKind::CertificateRejected, c.system_error}});
        ASSERT_TRUE(s.report);
        EXPECT_FALSE(s.report->plain_answer);  // this TLS server does not answer in plain text
        EXPECT_EQ(diagnosis_text(*s.report), c.message);
        EXPECT_EQ(support_details(*s.report), expected_details(*s.report, "none", std::nullopt));
    }
}

// A certificate that is wrong on the server's own side, as a site's web server may be set up:
// both stacks reject it for the same reason, and the probe finds that server refusing plain
// HTTP. The message names the server, not this computer.
TEST_F(Reach, AWrongCertificateOfTheServerItselfIsNamedAsTheServers) {
    REQUIRE_TEST_CA();
    CertOptions complete;
    complete.via_intermediate = true;
    // Copied from the complete chain and changed in one point. Since the complete one is accepted
    // at the end of the test, the missing intermediate must be what causes the rejection.
    CertOptions no_intermediate = complete;
    no_intermediate.leave_out_intermediate = true;
    const CertOptions wrong_name = for_another_name();
    const CertOptions expired = expired_yesterday();
    const std::string fix = server_to_fix(2);
    struct Case {
        const char* what;
        CertOptions options;
        std::string app_error;
        std::string system_error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the chain without its intermediate", no_intermediate,
         "SSL certificate problem: unable to get local issuer certificate",
         "server certificate verification failed\\. CAfile: .* CRLfile: none",
         "The ZARVO server at 127.0.0.1 sends its certificate without the intermediate certificate that shows who "
         "issued it. Web browsers often fill the gap themselves; other programs, this app among them, cannot." +
             fix},
        {"a certificate for another name", wrong_name,
         "SSL: no alternative certificate subject name matches target host name '127\\.0\\.0\\.1'",
         ".*certificate.*127\\.0\\.0\\.1.*",
         "The ZARVO server at 127.0.0.1 answers with a certificate made out for another name." + fix},
        {"an expired certificate", expired, "SSL certificate problem: certificate has expired",
         ".*certificate.*(expired|verification failed).*",
         "The certificate of the ZARVO server at 127.0.0.1 has expired." + fix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forget_remembered_way();
        // Unlike WebServer with a certificate, this server answers a plain request on its TLS
        // port. So there is a plain answer here, just as there is with a web filter.
        TlsFront server(make_certificate(dir.path(), "zarvo", c.options, true));
        const auto s = search(server.address(), test_finder());
        expect_attempts(s, {{direct_app, FailureKind::CertificateRejected, c.app_error},
                            {direct_sys, FailureKind::CertificateRejected, c.system_error}});
        ASSERT_TRUE(s.report);
        ASSERT_TRUE(s.report->plain_answer);
        // This is what separates the case from a filter's page: an answer that merely refuses
        // plain HTTP must not lead to the message about security software.
        EXPECT_TRUE(refuses_plain_http(*s.report->plain_answer)) << *s.report->plain_answer;
        EXPECT_EQ(diagnosis_text(*s.report), c.message);
        // The details keep the probe's answer for support.
        EXPECT_NE(support_details(*s.report).find("400 The plain HTTP request was sent to HTTPS port"),
                  std::string::npos);
    }
    // The same server with its whole chain is reached by both stacks.
    TlsFront whole(make_certificate(dir.path(), "zarvo", complete, true));
    // Tried directly on both ways, as a search would be content with the first.
    for (const auto& way : {direct_app, direct_sys})
        EXPECT_EQ(try_way(whole.address(), way, test_limits), std::nullopt) << describe_way(way);
}

TEST_F(Reach, NameThatCannotResolve) {
    const auto s = search("https://zarvo-shiftover-test.invalid", test_finder());
    // One pattern for both attempts: the two TLS stacks must report an unknown host in the same
    // words.
    const std::string error = R"(Could not resolve host: zarvo-shiftover-test\.invalid \(host not found\))";
    expect_attempts(s,
                    {{direct_app, FailureKind::HostNotFound, error}, {direct_sys, FailureKind::HostNotFound, error}});
    ASSERT_TRUE(s.report);
    // This message gives no number of ways, unlike the others: the address itself is in doubt, so
    // the advice is to check it.
    EXPECT_EQ(diagnosis_text(*s.report),
              "This computer could not find zarvo-shiftover-test.invalid. Please check the ZARVO address: it is the "
              "address you open ZARVO at in your web browser." +
                  tail);
    EXPECT_EQ(support_details(*s.report), expected_details(*s.report, "none", std::nullopt));
}

TEST_F(Reach, ClosedPort) {
    const std::string address = "https://127.0.0.1:" + std::to_string(free_port());
    const auto s = search(address, test_finder());
    expect_attempts(s, {{direct_app, FailureKind::ConnectionFailed, refused},
                        {direct_sys, FailureKind::ConnectionFailed, refused}});
    ASSERT_TRUE(s.report);
    EXPECT_EQ(diagnosis_text(*s.report), could_not_reach("127.0.0.1", 2));
    EXPECT_EQ(support_details(*s.report), expected_details(*s.report, "none", std::nullopt));
}

TEST_F(Reach, PortThatAcceptsAndNeverAnswers) {
    SilentPort silent;
    // The limit for the whole request is far above the other three, so it is not the one expected
    // to end an attempt here.
    const Timeouts short_limits{400ms, 400ms, 400ms, 3000ms};
    const platform::TcpLimits short_probe{300ms, 300ms};
    // Over TLS the handshake never ends: the connect limit, which covers it, applies.
    const std::string secure = "https://127.0.0.1:" + std::to_string(silent.port());
    const auto started = Clock::now();
    auto s = search(secure, test_finder({}, short_limits, short_probe));
    // Far above the limits' sum: only a search that ignores them fails, not a busy machine.
    EXPECT_LT(Clock::now() - started, 90s);
    // Kept loose because the two stacks word a handshake that runs out of time differently. What
    // must agree is the kind: ConnectionFailed and not TlsBroken, since nothing wrong was
    // received.
    const std::string handshake_timeout = ".*(timed out|timeout).*";
    expect_attempts(s, {{direct_app, FailureKind::ConnectionFailed, handshake_timeout},
                        {direct_sys, FailureKind::ConnectionFailed, handshake_timeout}});
    ASSERT_TRUE(s.report);
    EXPECT_FALSE(s.report->plain_answer);
    EXPECT_EQ(diagnosis_text(*s.report), could_not_reach("127.0.0.1", 2));

    // In plain HTTP the request goes out and no answer begins: the head limit applies.
    const std::string plain = "http://127.0.0.1:" + std::to_string(silent.port());
    // The same silent port reached without TLS: connecting succeeds at once, so the second limit,
    // 400 ms, is the one that ends the attempt, and both ways give its exact text.
    s = search(plain, test_finder({}, short_limits, short_probe));
    const std::string head_timeout =
        "Timed out waiting for the answer: nothing came within 400 ms of sending the request";
    expect_attempts(s, {{direct_app, FailureKind::ConnectionFailed, head_timeout},
                        {direct_sys, FailureKind::ConnectionFailed, head_timeout}});
    EXPECT_FALSE(s.report->plain_answer);
}

// A server whose answer to GET /api/version is chosen by the test.
struct ScriptedServer {
    std::function<void(const httplib::Request&, httplib::Response&)> answer;
    // Guards answer and released, which the test thread changes while handlers read them on server
    // threads.
    std::mutex lock;
    std::condition_variable released_cv;
    bool released = false;

    // The route keeps a pointer to this object, so the object must outlive the server. The tests
    // declare the script before the WebServer, which destroys them in the right order.
    void setup(httplib::Server& s) {
        s.Get("/api/version", [this](const httplib::Request& req, httplib::Response& res) {
            std::function<void(const httplib::Request&, httplib::Response&)> a;
            {
                // The function is copied under the lock and called after the lock is given up. An
                // answer may call hold(), which takes the same mutex, and a std::mutex locked
                // twice by one thread would deadlock.
                std::lock_guard l(lock);
                a = answer;
            }
            a(req, res);
        });
    }
    // Holds a handler back until release() or 10 s.
    void hold() {
        std::unique_lock l(lock);
        // Waiting gives up the lock, so release() can get in. The condition is checked before the
        // first wait, so a release that came earlier is not missed and a spurious wake-up does not
        // let the handler go.
        released_cv.wait_for(l, 10s, [this] { return released; });
    }
    // The flag stays set afterwards, so handlers that arrive late pass straight through until a
    // test clears it again.
    void release() {
        std::lock_guard l(lock);
        released = true;
        released_cv.notify_all();
    }
};

TEST_F(Reach, AnswersThatAreNotZarvos) {
    ScriptedServer script;
    WebServer server([&](httplib::Server& s) { script.setup(s); });
    struct Case {
        const char* what;
        std::function<void(const httplib::Request&, httplib::Response&)> answer;
        std::optional<std::string> error;  // absent: accepted as ZARVO
    };
    // The title's line break and the space after it come out as a single space, and the byte E9,
    // which is not valid UTF-8 there, becomes the replacement character EF BF BD.
    const std::vector<Case> cases = {
        {"web page",
         [](auto&, auto& res) { res.set_content("<html><title>Welcome to\n the office</title></html>", "text/html"); },
         "answered, but not as ZARVO does (status 200: \"Welcome to the office\")"},
        {"503 with a version",
         [](auto&, auto& res) {
             // A version in the body is not enough: with status 503 the answer is still rejected.
             res.status = 503;
             res.set_content(R"({"version":"1"})", "application/json");
         },
         "answered, but not as ZARVO does (status 503)"},
        {"empty 200", [](auto&, auto& res) { res.set_content("", "text/plain"); },
         "answered, but not as ZARVO does (status 200)"},
        {"401 with a detail",
         [](auto&, auto& res) {
             // A 401 with a JSON detail is accepted although it carries no version.
             res.status = 401;
             res.set_content(R"({"detail":"Sign in"})", "application/json");
         },
         std::nullopt},
        {"invalid UTF-8 in the title", [](auto&, auto& res) { res.set_content("<title>Caf\xE9</title>", "text/html"); },
         "answered, but not as ZARVO does (status 200: \"Caf\xEF\xBF\xBD\")"},
        {"body over 262,144 bytes", [](auto&, auto& res) { res.set_content(std::string(262'145, 'x'), "text/plain"); },
         "The answer was longer than 262,144 bytes, more than this request accepts"},
        {"body of exactly 262,144 bytes",
         [](auto&, auto& res) {
             // The text around the filler is 12 characters before it and 2 after it, 14 in all, so
             // the body is exactly 262,144 bytes. It must be accepted, while the case above with
             // one byte more must fail.
             std::string body = R"({"version":")" + std::string(262'144 - 14, 'v') + R"("})";
             res.set_content(body, "application/json");
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard l(script.lock);
            script.answer = c.answer;
        }
        // Both ways must give the identical text, as there is one expected error per case.
        for (const auto& way : {direct_app, direct_sys})
            EXPECT_EQ(text_of(try_way(server.address(), way, test_limits)), c.error)
                << c.what << ", " << describe_way(way);
    }
    {
        std::lock_guard l(script.lock);
        script.answer = [](auto&, auto& res) { res.set_content("<title>x</title>", "text/html"); };
    }
    // The kind is separate from the connection failures, because the server was reached and
    // answered, just not in the expected way.
    EXPECT_EQ(try_way(server.address(), direct_app, test_limits)->kind, FailureKind::OtherFailure);
}

TEST_F(Reach, HeadBodyAndWholeRequestLimits) {
    ScriptedServer script;
    WebServer server([&](httplib::Server& s) { script.setup(s); });
    struct Case {
        const char* what;
        Timeouts limits;
        std::function<void(const httplib::Request&, httplib::Response&)> answer;
        std::string pattern;
    };
    // Each case makes one limit short and leaves the others far above it, for example 400 ms
    // against 5000 and 8000. The text of the error then shows which limit ended the request.
    const std::vector<Case> cases = {
        {"no answer begins",
         {2000ms, 400ms, 5000ms, 8000ms},
         [&](auto&, auto&) { script.hold(); },
         "Timed out waiting for the answer: nothing came within 400 ms of sending the request"},
        {"the body stops",
         {2000ms, 5000ms, 400ms, 8000ms},
         [&](auto&, auto& res) {
             res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
                 // httplib calls the provider again and again with the number of bytes sent so
                 // far. The first call sends 6 bytes, so that the answer has begun; the second
                 // finds a larger offset and holds back.
                 if (offset == 0) return sink.write("{\"vers", 6);
                 script.hold();
                 // Returning false ends the response without completing it. By then the client has
                 // usually given up.
                 return false;
             });
         },
         "Timed out receiving the answer: no data arrived for 400 ms"},
        {"the whole request takes too long",
         {2000ms, 5000ms, 5000ms, 700ms},
         [&](auto&, auto& res) {
             res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
                 std::unique_lock l(script.lock);
                 // Sends one byte about every 100 ms. That is well within the 5000 ms allowed
                 // between data, so the body limit does not apply and the 700 ms for the whole
                 // request run out after a handful of bytes.
                 if (script.released_cv.wait_for(l, 100ms, [&] { return script.released; })) return false;
                 return sink.write("x", 1);
             });
         },
         R"(Operation timed out after \d+ milliseconds with \d+ bytes received)"},
    };
    for (const auto& c : cases) {
        for (const auto& way : {direct_app, direct_sys}) {
            {
                std::lock_guard l(script.lock);
                script.answer = c.answer;
                // The previous round left this set. Without the reset hold() would return at once,
                // and the request would end before the limit under test had run out.
                script.released = false;
            }
            const auto failed = try_way(server.address(), way, c.limits);
            const auto error = text_of(failed);
            // Comes before the assertions, since a failed ASSERT returns from the test. The
            // handler is let go in either case and does not sit out its 10 seconds.
            script.release();
            ASSERT_TRUE(error) << c.what;
            EXPECT_TRUE(std::regex_match(*error, std::regex(c.pattern))) << c.what << ": " << *error;
            // All three time limits count as a failed connection, the same kind a refused port
            // gives.
            EXPECT_EQ(failed->kind, FailureKind::ConnectionFailed) << c.what;
        }
    }
}

}  // namespace
}  // namespace shiftover::net
