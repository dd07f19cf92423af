// Tables of cases for the pure text functions of the way-finder, the diagnosis and the
// support e-mail.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/diagnosis.h"
#include "net/proxies.h"
#include "net/reach.h"
#include "net/support_mail.h"
#include "net/text.h"
#include "platform/environment.h"

namespace shiftover::net {
namespace {

using Texts = std::vector<std::string>;

// Compares the results of the text functions with expected values, mostly in tables whose rows
// name themselves when they fail. The tests follow the way of a failed connection: settings and
// environment values become proxy candidates, candidates become ways to connect, and the errors
// and answers met on those ways become a diagnosis and an email. The later tests share
// report_with, which gives each error its kind through classify_failure, so a change in that
// function can also show up in the diagnosis texts. Messages for the user are compared word for
// word, so a new wording has to be entered here too.
TEST(ProxyList, ParsesSystemListsAndScriptResults) {
    struct Case {
        const char* what;
        std::string text;
        Texts expected;
    };
    const std::vector<Case> cases = {
        {"plain host:port", "proxy.local:8080", {"http://proxy.local:8080"}},
        {"https= entry comes first though written last", "http=a:1;https=b:2", {"http://b:2", "http://a:1"}},
        {"socks entry", "socks=s:1080", {"socks5://s:1080"}},
        {"unknown scheme dropped", "ftp=f:21;http=a:1", {"http://a:1"}},
        {"script words dropped, any case", "PROXY p1:80; proxy p2:81; DIRECT", {"http://p1:80", "http://p2:81"}},
        {"script SOCKS words dropped", "SOCKS5 s:1; SOCKS s:2; HTTPS h:3", {"http://s:1", "http://s:2", "http://h:3"}},
        {"values with a URL scheme", "http=http://a:1 https=https://b:2", {"http://b:2", "http://a:1"}},
        {"scheme trimmed and lowered", " HTTPS = b:2 ", {"http://b:2"}},
        {"value that is a socks URL dropped", "socks5://s:1;http=socks4://x:1", {}},
        {"empty value dropped", "http=;https=", {}},
        {"separators of every kind",
         "a:1\tb:2\nc:3\r\nd:4 ;; e:5",
         {"http://a:1", "http://b:2", "http://c:3", "http://d:4", "http://e:5"}},
        {"prefix removed only once, case matters",
         "HTTP://a:1;http://http://b:2",
         {"http://HTTP://a:1", "http://http://b:2"}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_proxy_list(c.text), c.expected) << c.what;
}

TEST(ProxyList, EnvironmentValues) {
    struct Case {
        const char* what;
        std::string value;
        Texts expected;
    };
    const std::vector<Case> cases = {
        {"host:port gets http://", "proxy:3128", {"http://proxy:3128"}},
        {"https URL gives http form first, trailing slashes gone",
         "https://p:3128//",
         {"http://p:3128", "https://p:3128"}},
        {"https in capitals", "HTTPS://P:1/", {"http://P:1", "HTTPS://P:1"}},
        {"any scheme kept as written", "socks5://s:1080/", {"socks5://s:1080"}},
        {"http URL kept", " http://p:80 ", {"http://p:80"}},
        {"only slashes", " /// ", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(proxies_from_env_value(c.value), c.expected) << c.what;
}

TEST(ProxyList, SystemFirstThenEnvironmentInOrderWithoutRepeats) {
    const std::vector<std::string> system = {"PROXY pac:1; DIRECT", "http=a:1;https=b:2"};
    // Takes the place of the real environment, so the result does not depend on the computer;
    // nullopt stands for a variable that is not set.
    const auto env = [](const char* name) -> std::optional<std::string> {
        const std::string n = name;
        if (n == "HTTPS_PROXY") return "https://e:9/";
        if (n == "ALL_PROXY") return "socks5://s:5";
        if (n == "HTTP_PROXY") return "a:1";  // set in the system settings too: kept at its place there
        if (n == "http_proxy") return "http://pac:1";
        return std::nullopt;
    };
    EXPECT_EQ(list_proxies_from(system, env),
              (Texts{"http://pac:1", "http://b:2", "http://a:1", "http://e:9", "https://e:9", "socks5://s:5"}));
}

TEST(ProxyList, PasswordsAreHiddenWhenShown) {
    struct Case {
        const char* what;
        std::string proxy;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"password", "http://user:secret@p:3128", "http://user:***@p:3128"},
        {"without a scheme", "user:pw@p:1", "user:***@p:1"},
        {"a user name alone", "http://user@p:3128", "http://user@p:3128"},
        {"no login", "socks5://p:1", "socks5://p:1"},
        {"slash in the password", "http://user:pa/ss@p:3128", "http://user:***@p:3128"},
        {"slash and @ in the password", "http://user:a/b@c@p:3128/", "http://user:***@p:3128/"},
        {"several slashes", "https://user:x//y/@p:8443", "https://user:***@p:8443"},
        {"colon in the password", "http://user:a:b@p:1", "http://user:***@p:1"},
        {"other characters", "socks5://u:#?%20;&=@p:1080", "socks5://u:***@p:1080"},
        {"slash before the colon hides the user too", "http://dom/user:pw@p:1", "http://***@p:1"},
        {"slash without a colon", "http://us/er@p:1", "http://***@p:1"},
        {"an @ after a slash is masked too", "http://p:3128/x@y", "http://p:***@y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_proxy(c.proxy), c.shown) << c.what;
        // Whatever is masked, the way is still named in the details without the password.
        ReachReport report;
        report.address = "https://z.example";
        report.attempts.push_back(ReachAttempt{ReachWay{c.proxy, TlsChoice::AppTls}, std::string("failed")});
        // The proxy stands both in the attempt and in the list of proxies, because support_details
        // prints it in both places and each must be masked.
        report.proxies = {c.proxy};
        const std::string details = support_details(report);
        for (const char* secret : {"secret", "pa/ss", "a/b@c", "x//y/", "a:b@", "#?%20", "dom/user", "us/er"}) {
            // A row is searched just for the secrets its own proxy contains; the others prove
            // nothing about it.
            if (c.proxy.find(secret) == std::string::npos) continue;
            EXPECT_EQ(details.find(secret), std::string::npos) << c.what << "\n" << details;
        }
    }
}

TEST(Ways, TwoPerCandidateAppTlsFirstWithoutRepeats) {
    // A way without a proxy is the direct connection.
    const ReachWay direct_app{std::nullopt, TlsChoice::AppTls};
    const ReachWay direct_sys{std::nullopt, TlsChoice::SystemTls};
    // Even with no proxy known, the direct connection is tried with both kinds of TLS, so the list
    // of ways is not empty.
    EXPECT_EQ(ways_for_proxies({}), (std::vector<ReachWay>{direct_app, direct_sys}));
    // The app's TLS goes through every candidate before the system's TLS gets its turn, and the
    // direct connection closes each round. Two proxies and the direct connection make three
    // candidates, tried twice: six ways.
    EXPECT_EQ(ways_for_proxies({"http://p1:1", "socks5://p2:2"}),
              (std::vector<ReachWay>{{"http://p1:1", TlsChoice::AppTls},
                                     {"socks5://p2:2", TlsChoice::AppTls},
                                     direct_app,
                                     {"http://p1:1", TlsChoice::SystemTls},
                                     {"socks5://p2:2", TlsChoice::SystemTls},
                                     direct_sys}));
}

TEST(Answers, LooksLikeServer) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool expected;
    };
    // What counts is a JSON object with text under "version" or "detail" and a status that is not
    // a server error: 499 with a detail passes, 503 with a version does not. A web page with
    // status 200 fails, which keeps a filter's page from being taken for the server.
    const std::vector<Case> cases = {
        {"version", 200, R"({"version":"3.2"})", true},
        {"401 with detail", 401, R"({"detail":"Not signed in"})", true},
        {"version not text", 200, R"({"version":3})", false},
        {"array", 200, R"([{"version":"1"}])", false},
        {"web page", 200, "<html><title>Hi</title></html>", false},
        {"empty body", 200, "", false},
        {"503 even with version", 503, R"({"version":"1"})", false},
        {"499 with detail", 499, R"({"detail":"x"})", true},
        {"invalid UTF-8 inside JSON", 200, "{\"version\":\"\xff\"}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_server(c.status, c.body), c.expected) << c.what;
}

TEST(Answers, DescribeAnswer) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> expected;
    };
    // Twenty characters over the title limit of 80. The cut title keeps 80 letters and gains the
    // ellipsis inside the closing quote, so 81 characters stand between the quotes.
    const std::string long_title(100, 'T');
    // A title is quoted and a server name is not; when both are there, the server follows in
    // parentheses. Line breaks inside a title become single spaces. A title that is blank or has
    // no end counts as missing, so "<title>   </title>" with "Server: s" gives just "s", and
    // nullopt is left for an answer with neither.
    const std::vector<Case> cases = {
        {"title and server", "HTTP/1.1 403 Forbidden\r\nServer: Filter/1.0\r\n\r\n<TITLE>Access\n  Blocked </title>",
         "\"Access Blocked\" (Filter/1.0)"},
        {"title only", "<html><title>Welcome</title></html>", "\"Welcome\""},
        {"server only, any case, trimmed", "HTTP/1.1 200 OK\nsErVeR :  nginx  \r\n", "nginx"},
        {"empty server counts as none", "Server:   \r\nX: y", std::nullopt},
        {"title with no end", "<title>Never closed", std::nullopt},
        {"empty title", "<title>   </title>\nServer: s", "s"},
        {"title cut to 80", "<title>" + long_title + "</title>", "\"" + std::string(80, 'T') + "\xE2\x80\xA6\""},
        {"server cut to 60", "Server: " + std::string(70, 's'), std::string(60, 's') + "\xE2\x80\xA6"},
        {"first server line wins", "Server: one\nServer: two", "one"},
        {"nothing", "just text", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_answer(c.text), c.expected) << c.what;
}

// The ellipsis marks that something was cut and comes on top of the limit, so "abcd" cut to 3
// gives four characters.
TEST(Text, TruncateCharsCountsCharactersNotBytes) {
    EXPECT_EQ(truncate_chars("abc", 3), "abc");
    EXPECT_EQ(truncate_chars("abcd", 3), "abc\xE2\x80\xA6");
    // Three letters of two bytes each: the limit of 2 keeps four bytes. Counting bytes would keep
    // one letter and could split a letter elsewhere, leaving invalid UTF-8.
    EXPECT_EQ(truncate_chars("\xC3\xA4\xC3\xB6\xC3\xBC", 2), "\xC3\xA4\xC3\xB6\xE2\x80\xA6");
    EXPECT_EQ(truncate_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80\xE2\x80\xA6");
    // With a limit of 0 an empty text stays empty, since nothing was lost, while "a" shrinks to
    // the ellipsis alone.
    EXPECT_EQ(truncate_chars("", 0), "");
    EXPECT_EQ(truncate_chars("a", 0), "\xE2\x80\xA6");
}

TEST(Diagnosis, ClassifyFailure) {
    struct Case {
        std::string text;
        FailureKind expected;
    };
    // Several kinds can match one text, so the order of the checks matters. "certificate and dns
    // both" counts as a rejected certificate, and "proxy p:1: Connection timed out" as a failure
    // of the proxy, not of the connection. Capitals make no difference. "http request" alone is
    // not enough for TlsBroken: the row ending in "over http" stays OtherFailure.
    const std::vector<Case> cases = {
        {"received corrupt message of type InvalidContentType", FailureKind::TlsBroken},
        {"error:0A00010B:SSL routines::wrong version number", FailureKind::TlsBroken},
        {"client sent an HTTP request to an HTTPS server", FailureKind::TlsBroken},
        {"it was an http request over http", FailureKind::OtherFailure},
        {"SSL certificate problem: unable to get local issuer certificate", FailureKind::CertificateRejected},
        {"invalid peer certificate: UnknownIssuer", FailureKind::CertificateRejected},
        {"server cert verification failed", FailureKind::CertificateRejected},
        {"certificate and dns both", FailureKind::CertificateRejected},
        {"proxy p:1: Connection timed out", FailureKind::ProxyFailed},
        {"dns error: failed to lookup address information", FailureKind::HostNotFound},
        {"No such host is known", FailureKind::HostNotFound},
        {"Name or service not known", FailureKind::HostNotFound},
        {"Connection Refused", FailureKind::ConnectionFailed},
        {"operation TIMED OUT", FailureKind::ConnectionFailed},
        {"connection reset by peer", FailureKind::ConnectionFailed},
        {"Network is unreachable", FailureKind::ConnectionFailed},
        {"answered, but not as ZARVO does (status 200: \"Welcome\")", FailureKind::OtherFailure},
        {"", FailureKind::OtherFailure},
        // Not a failure of the connection, though the text names one.
        {"the system's secure connection is not available on this computer (libcurl-gnutls.so.4: cannot open "
         "shared object file: No such file or directory)",
         FailureKind::WayUnavailable},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_failure(c.text), c.expected) << c.text;
}

TEST(Diagnosis, CertificateFaultFromTheStacksWords) {
    struct Case {
        std::string text;
        CertificateFault expected;
    };
    // The rows hold the wording of several TLS libraries for the same fault. A self-signed
    // certificate and the general "verification failed" do not say what the server did wrong, so
    // they stay unknown; diagnosis_text then has no ground in them for naming a fault of the
    // server.
    const std::vector<Case> cases = {
        {"SSL certificate problem: unable to get local issuer certificate", CertificateFault::incomplete_chain},
        {"SSL certificate problem: unable to verify the first certificate", CertificateFault::incomplete_chain},
        {"SSL: no alternative certificate subject name matches target host name 'z.example'",
         CertificateFault::other_name},
        {"SSL: certificate subject name (other.example) does not match target host name 'z.example'",
         CertificateFault::other_name},
        {"schannel: SEC_E_WRONG_PRINCIPAL (0x80090322) - The target principal name is incorrect.",
         CertificateFault::other_name},
        {"SSL certificate problem: certificate has expired", CertificateFault::expired},
        {"schannel: SEC_E_CERT_EXPIRED (0x80090328) - The received certificate has expired.",
         CertificateFault::expired},
        {"server certificate verification failed. CAfile: none CRLfile: none", CertificateFault::unknown},
        {"SSL certificate problem: self-signed certificate in certificate chain", CertificateFault::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(certificate_fault(c.text), c.expected) << c.text;
}

TEST(Diagnosis, PlainHttpRefusedByTheAddresssOwnTlsServer) {
    struct Case {
        const char* what;
        std::string answer;
        bool refuses;
    };
    // Two things must come together: an error status and the server's words about plain HTTP. The
    // last row has the words with status 200 and is turned down, as is a block page with status
    // 403 but without the words.
    const std::vector<Case> cases = {
        {"nginx",
         "HTTP/1.1 400 Bad Request\nServer: nginx\n\n<html>\n<head><title>400 The plain HTTP request was "
         "sent to HTTPS port</title></head>",
         true},
        {"Apache",
         "HTTP/1.1 400 Bad Request\nServer: Apache\n\n<title>400 Bad Request</title>\n<p>Reason: You're "
         "speaking plain HTTP to an SSL-enabled server port.<br />",
         true},
        {"Go", "HTTP/1.0 400 Bad Request\n\nClient sent an HTTP request to an HTTPS server.", true},
        {"a filter's block page", "HTTP/1.1 403 Forbidden\nServer: Filter/2\n\n<title>Blocked</title>", false},
        {"the words on a page that is not an error", "HTTP/1.1 200 OK\n\nplain HTTP request was sent to HTTPS port",
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(refuses_plain_http(c.answer), c.refuses) << c.what;
}

TEST(Diagnosis, HostOf) {
    struct Case {
        std::string address;
        std::string host;
    };
    const std::vector<Case> cases = {
        {"https://zarvo.example.com", "zarvo.example.com"},
        {"https://zarvo.example.com:8443/path", "zarvo.example.com"},
        {"zarvo.example.com/x", "zarvo.example.com"},
        {"http://h/a://b", "h"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(host_of(c.address), c.host) << c.address;
}

TEST(Diagnosis, PlainAnswerProcessing) {
    // An answer of 40 lines with its title on line 32: the first 25 lines, then the title line.
    std::string forty = "HTTP/1.1 200 OK\r\n";
    for (int i = 2; i <= 40; ++i)
        forty += (i == 32 ? "<p><TITLE>Stop</TITLE> here" : "line " + std::to_string(i)) + "\r\n";
    // The expected text is joined with "\n" alone, though the answer uses "\r\n": line ends are
    // made uniform on the way.
    std::string head = "HTTP/1.1 200 OK";
    for (int i = 2; i <= 25; ++i) head += "\nline " + std::to_string(i);
    // The title line runs from "<title>" to the end of its line.
    EXPECT_EQ(plain_answer_from(forty), head + "\n<TITLE>Stop</TITLE> here");

    // A title inside the head is not repeated.
    EXPECT_EQ(plain_answer_from("HTTP/1.0 403 Forbidden\r\nServer: F\r\n\r\n<title>Blocked</title>"),
              "HTTP/1.0 403 Forbidden\nServer: F\n\n<title>Blocked</title>");
    // Not an HTTP answer.
    EXPECT_EQ(plain_answer_from("\x15\x03\x01\x00\x02\x02\x46"), std::nullopt);
    EXPECT_EQ(plain_answer_from(""), std::nullopt);
    // Invalid UTF-8 is replaced, not passed on.
    EXPECT_EQ(plain_answer_from("HTTP/1.1 200 OK\r\nX: \xFF"), "HTTP/1.1 200 OK\nX: \xEF\xBF\xBD");
    // A title with no end still gives its line; a long answer keeps only its head.
    std::string big = "HTTP/1.1 200 OK\r\n\r\n<title>unterminated";
    // One unbroken line, so the limit of 25 lines alone would not shorten it.
    big += std::string(20000, 'x');
    // Cut to plain_probe_limit first, so the function gets at most that many bytes, with the title
    // still open at the cut.
    const auto answer = plain_answer_from(big.substr(0, plain_probe_limit));
    // An ASSERT, because the checks below read through the optional.
    ASSERT_TRUE(answer);
    // Thirty characters reach into the open title: 15 for the status line, 2 line breaks, 7 for
    // "<title>" and 6 for "unterm".
    EXPECT_EQ(answer->substr(0, 30), "HTTP/1.1 200 OK\n\n<title>unterm");
    // Without an end tag there is no title to name, so the long run of letters does not get into
    // the message for the user.
    EXPECT_EQ(describe_answer(*answer), std::nullopt);
}

// Pairs the errors with ways in a fixed order, so the position of an error decides its way: the
// first two are direct, the third and fourth go through the proxy, and in each pair the app's TLS
// comes first. A fifth error would start again at the first way. The report's own proxy list stays
// empty, and a test that needs one fills it in.
ReachReport report_with(const std::string& address, std::vector<std::string> errors,
                        std::optional<std::string> plain = std::nullopt) {
    ReachReport r;
    r.address = address;
    const std::vector<ReachWay> ways = {{std::nullopt, TlsChoice::AppTls},
                                        {std::nullopt, TlsChoice::SystemTls},
                                        {"http://p:1", TlsChoice::AppTls},
                                        {"http://p:1", TlsChoice::SystemTls}};
    // Each attempt carries the kind the HTTP client gives such a text.
    for (std::size_t i = 0; i < errors.size(); ++i)
        r.attempts.push_back({ways[i % ways.size()], errors[i], classify_failure(errors[i])});
    r.plain_answer = std::move(plain);
    return r;
}

// Starts with a space because it is joined straight onto the sentence before it.
const std::string tail =
    " You do not need to change anything yourself: click \"Email Tallowick Support\", and we will take care of it "
    "with you.";

TEST(Diagnosis, DiagnosisTexts) {
    // Both texts count as HostNotFound, so the user is asked to check the address, and the number
    // of ways is left out because more ways would not help a wrong name. The port and the path do
    // not appear in the message.
    EXPECT_EQ(diagnosis_text(report_with("https://z.example.com:8443/app",
                                         {"Could not resolve host (host not found)", "DNS failure"})),
              "This computer could not find z.example.com. Please check the ZARVO address: it is the address you "
              "open ZARVO at in your web browser." +
                  tail);
    // One way did not find the host and the other timed out. As the kinds differ, the address is
    // not blamed and the general message with the number of ways is used.
    EXPECT_EQ(diagnosis_text(report_with("https://z.example.com", {"host not found", "Connection timed out"})),
              "The Shiftover app could not reach z.example.com. The app tried all 2 ways this computer offers. If "
              "your web browser opens ZARVO on this computer, something on this computer or network is stopping "
              "other programs." +
                  tail);
    // A rejected certificate stands among timeouts and a refusal, and the message turns to
    // security software. The end comes from describe_answer: the title "Blocked" in quotes, then
    // the Server line in parentheses.
    EXPECT_EQ(diagnosis_text(report_with("https://z.example.com",
                                         {"timed out", "SSL certificate problem", "timed out", "refused"},
                                         "HTTP/1.1 403 Forbidden\nServer: Filter/2\n\n<title>Blocked</title>")),
              "Something on this computer or on your office network stopped the Shiftover app before it reached "
              "your ZARVO, although your web browser reaches it. This is usually security software or an internet "
              "filter that allows only web browsers. The app tried all 4 ways this computer offers. What answered "
              "instead: \"Blocked\" (Filter/2)." +
                  tail);
    // The plain answer's description follows the host-not-found message too.
    EXPECT_EQ(diagnosis_text(report_with("https://h", {"host not found", "host not found"}, "HTTP/1.1 200\nServer: S")),
              "This computer could not find h. Please check the ZARVO address: it is the address you open ZARVO at "
              "in your web browser. What answered instead: S." +
                  tail);
}

TEST(Diagnosis, AWayThatCannotBeTriedHidesNoOtherKind) {
    // classify_failure makes this WayUnavailable. Such a way never reached the network, so it says
    // nothing about the host or the server.
    const std::string missing =
        "the system's secure connection is not available on this computer (libcurl-gnutls.so.4: cannot open "
        "shared object file: No such file or directory)";
    // If the missing library counted as a kind of its own, the two errors would differ and the
    // general message would appear. It is passed over, and the single failed lookup still leads to
    // the advice about the address.
    EXPECT_EQ(
        diagnosis_text(report_with("https://zarvo.exmaple.com", {"Could not resolve host (host not found)", missing})),
        "This computer could not find zarvo.exmaple.com. Please check the ZARVO address: it is the address "
        "you open ZARVO at in your web browser." +
            tail);
    // The way that could not be tried is passed over for the cause, yet it is still counted in
    // "all 2 ways".
    EXPECT_EQ(diagnosis_text(report_with("https://z.example.com", {"SSL certificate problem: x", missing})),
              "Something on this computer or on your office network stopped the Shiftover app before it reached "
              "your ZARVO, although your web browser reaches it. This is usually security software or an internet "
              "filter that allows only web browsers. The app tried all 2 ways this computer offers." +
                  tail);
}

TEST(Diagnosis, TheServersOwnCertificateIsNamedAsItsFault) {
    // refuses_plain_http accepts this answer: it shows that the address itself serves TLS and that
    // no filter spoke in its place.
    const std::string nginx =
        "HTTP/1.1 400 Bad Request\nServer: nginx/1.22.1\n\n<html>\n<head><title>400 The plain "
        "HTTP request was sent to HTTPS port</title></head>";
    const std::string chain = "SSL certificate problem: unable to get local issuer certificate";
    // Gives no reason, so certificate_fault returns unknown. Next to a text with a clear reason it
    // neither confirms nor contradicts it.
    const std::string gnutls = "server certificate verification failed. CAfile: none CRLfile: none";
    const std::string name = "SSL: no alternative certificate subject name matches target host name 'z.example.com'";
    const std::string gnutls_name =
        "SSL: certificate subject name (other.example) does not match target host name 'z.example.com'";
    const std::string expired = "SSL certificate problem: certificate has expired";
    const std::string timeout = "proxy p:1: Connection timed out";
    const std::string fix = " This is for whoever runs your ZARVO to put right on the server.";
    const std::string chain_text =
        "The ZARVO server at z.example.com sends its certificate without the intermediate certificate that shows "
        "who issued it. Web browsers often fill the gap themselves; other programs, this app among them, cannot." +
        fix;
    const std::string name_text =
        "The ZARVO server at z.example.com answers with a certificate made out for another name." + fix;
    const std::string expired_text = "The certificate of the ZARVO server at z.example.com has expired." + fix;
    const std::string stopped =
        "Something on this computer or on your office network stopped the Shiftover app before it reached your "
        "ZARVO, although your web browser reaches it. This is usually security software or an internet filter "
        "that allows only web browsers.";
    struct Case {
        const char* what;
        std::vector<std::string> errors;
        std::optional<std::string> plain;
        std::string expected;  // before the ways sentence
        // What follows the sentence about the ways. It stays empty with the nginx answer, even in
        // the rows that expect the text about security software: a refusal of plain HTTP comes
        // from the server itself and is not quoted as something that answered instead.
        std::string after = "";
    };
    // The server is named when the reasons that are known agree; unknown ones and proxy timeouts
    // do not disturb this. {name, expired} names two faults and so proves neither. A missing
    // intermediate also needs the plain HTTP refusal, since a filter's own certificate brings the
    // same error. A wrong name holds without any plain answer, but not against a block page.
    const std::vector<Case> cases = {
        {"chain without its intermediate, the address serving TLS", {chain, gnutls}, nginx, chain_text},
        {"through a proxy too", {chain, gnutls, timeout, timeout}, nginx, chain_text},
        {"another name, both stacks", {name, gnutls_name}, nginx, name_text},
        {"another name, nothing answering plain text", {name, gnutls}, std::nullopt, name_text},
        {"expired", {expired, gnutls}, nginx, expired_text},
        // An issuer nobody trusts, and no sign that the address itself answers: the filter.
        {"untrusted issuer, no plain answer", {chain, gnutls}, std::nullopt, stopped},
        {"a filter answers plain text",
         {name, gnutls},
         "HTTP/1.1 403 Forbidden\nServer: Filter/2\n\n<title>Blocked</title>",
         stopped,
         " What answered instead: \"Blocked\" (Filter/2)."},
        {"the stacks disagree", {name, expired}, nginx, stopped},
        {"something not speaking TLS on one way", {name, "wrong version number"}, nginx, stopped},
        {"no reason given", {gnutls, gnutls}, nginx, stopped},
    };
    for (const auto& c : cases) {
        // The number comes from the errors of the row, 2 or 4, because report_with makes one
        // attempt of each.
        const std::string ways = " The app tried all " + std::to_string(c.errors.size()) +
                                 " ways this computer offers.";
        EXPECT_EQ(diagnosis_text(report_with("https://z.example.com", c.errors, c.plain)),
                  c.expected + ways + c.after + tail)
            << c.what;
    }
}

TEST(Diagnosis, SupportDetails) {
    // The "&" must come through unchanged, since the details are plain text; encoding is left to
    // the mail address built from them.
    ReachReport r = report_with("https://z.example.com:8443", {"e1 & more", "e2", "e3", "e4"});
    r.proxies = {"http://p:1", "http://u:pw@q:2"};
    // Asked for at run time, because the name differs from one computer to the next.
    const std::string os = platform::os_name();
    // The attempts keep the order in which they were made, each with its way in words and its
    // error. The second proxy was not tried, but it is still listed, with its password masked.
    EXPECT_EQ(support_details(r), "Tallowick Shiftover app 1.0.1 on " + os +
                                      "\n"
                                      "ZARVO address: https://z.example.com:8443\n"
                                      "Proxies from this computer's settings: http://p:1, http://u:***@q:2\n"
                                      "Tried:\n"
                                      "- directly, with the app's secure connection: e1 & more\n"
                                      "- directly, with the system's secure connection: e2\n"
                                      "- through the proxy http://p:1, with the app's secure connection: e3\n"
                                      "- through the proxy http://p:1, with the system's secure connection: e4\n"
                                      "Plain-text answer on the secure port: none\n");
    // An empty list prints "none", so whoever reads the details can tell missing proxies from a
    // missing line.
    r.proxies.clear();
    r.attempts.resize(1);
    // With an answer present the label ends its line and the answer follows below; without one,
    // "none" stands on the same line.
    r.plain_answer = "HTTP/1.1 403\nServer: F";
    EXPECT_EQ(support_details(r), "Tallowick Shiftover app 1.0.1 on " + os +
                                      "\n"
                                      "ZARVO address: https://z.example.com:8443\n"
                                      "Proxies from this computer's settings: none\n"
                                      "Tried:\n"
                                      "- directly, with the app's secure connection: e1 & more\n"
                                      "Plain-text answer on the secure port:\nHTTP/1.1 403\nServer: F\n");
}

TEST(SupportMail, PercentEncode) {
    EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
    // A space becomes "%20" and not "+", because mail programs show a "+" in a mailto address as
    // it is.
    EXPECT_EQ(percent_encode("a b\n,&/+"), "a%20b%0A%2C%26%2F%2B");
    // Encoding goes byte by byte, so the ellipsis turns into three groups and the "ä" into two.
    EXPECT_EQ(percent_encode("\xE2\x80\xA6\xC3\xA4"), "%E2%80%A6%C3%A4");
    // The length is given because a string built from the literal alone would end at its leading
    // zero byte and be empty.
    EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

// Undoes percent_encode, so the tests can compare the readable body. It expects hexadecimal digits
// after each "%", as percent_encode writes them; std::stoi throws on anything else.
std::string decode_percent(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Two more characters must follow the "%": in "%0A" the size is 3 and 0 + 2 < 3 holds. A
        // "%" too near the end is copied as it is.
        if (s[i] == '%' && i + 2 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            // Skips the two digits; the loop itself steps past the "%".
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

TEST(SupportMail, UrlHoldsSubjectAndCutBody) {
    ReachReport r = report_with("https://zarvo.example.com:8443/firm", {"refused & gone"});
    const std::string url = support_mail_url(r);
    // The subject names the host alone, without the port 8443 and the path of the address.
    const std::string prefix =
        "mailto:support@tallowick.com?subject=Shiftover%20app%20cannot%20reach%20zarvo.example.com&body=";
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    const std::string body = url.substr(prefix.size());
    // A raw "&" would end the body and start another field of the mail address, and spaces or line
    // breaks do not belong in an address at all.
    EXPECT_EQ(body.find_first_of("\n &"), std::string::npos);
    EXPECT_NE(body.find("%26%20gone"), std::string::npos);
    // This body is short enough to stay whole, so the greeting, the details and the closing line
    // are all there after decoding.
    EXPECT_EQ(decode_percent(body),
              "Hello Tallowick Support,\n\nThe Shiftover app on our computer cannot reach our ZARVO. Here is what "
              "it found:\n\n" +
                  support_details(r) + "\nThank you.\n");

    // Details of 3000 characters: a body of 1800 characters and "…".
    ReachReport big = report_with("https://h", {std::string(3000, 'x')});
    const std::string big_url = support_mail_url(big);
    // Six is the length of "&body=", so what is decoded starts right at the body.
    const std::string big_body = decode_percent(big_url.substr(big_url.find("&body=") + 6));
    EXPECT_TRUE(big_url.ends_with("%E2%80%A6"));
    // The limit applies to the readable text before it is encoded. The 1800 characters kept are
    // one byte each here, and the ellipsis adds three.
    EXPECT_EQ(big_body.size(), 1800u + 3u);
    // The body has 1801 characters with its ellipsis. Cutting it to 1800 again drops just that
    // mark and puts it back, which shows that the cut follows truncate_chars.
    EXPECT_EQ(truncate_chars(big_body, 1800), big_body);
}

TEST(SupportMail, EmailSupportFallsBackToTheClipboard) {
    const ReachReport r = report_with("https://h", {"refused"});
    std::vector<std::string> opened;
    // The opener is passed in, so no mail program starts during the test and the address it
    // receives can be checked. Its true means that the address was opened, and then there is
    // nothing to copy and no message to show.
    auto result = email_support(r, [&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    EXPECT_TRUE(result.opened);
    EXPECT_FALSE(result.clipboard);
    EXPECT_FALSE(result.page_message);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], support_mail_url(r));

    for (int click = 0; click < 2; ++click) {  // a second click does the same again
        result = email_support(r, [](const std::string&) { return false; });
        EXPECT_FALSE(result.opened);
        // The clipboard gets the readable details, not the encoded address and not the greeting,
        // since the user pastes them into an email of their own.
        EXPECT_EQ(result.clipboard, support_details(r));
        EXPECT_EQ(result.page_message,
                  "This computer has no email program set up. The details were copied: please paste them into an "
                  "email to support@tallowick.com.");
    }
}

// A text starting with "-" could be read as an option by the program that opens addresses. The
// refusal is reported as false, the same answer that makes email_support turn to the clipboard
// when its opener gives it.
TEST(SupportMail, OpenerRefusesWhatCouldBeAnOption) {
    EXPECT_FALSE(open_with_shell("--help"));
    EXPECT_FALSE(open_with_shell(""));
}

}  // namespace
}  // namespace shiftover::net
