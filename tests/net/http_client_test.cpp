// The HTTP client of a way as the API client uses it: methods, bodies held or streamed,
// replies of every status, reply limits, and one client shared by several threads.
#include <gtest/gtest.h>
#include <httplib.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "net/reach.h"
#include "platform/root_certificates.h"

namespace shiftover::net {

// Names the TLS choice in test names and messages.
void PrintTo(TlsChoice tls, std::ostream* out) { *out << (tls == TlsChoice::AppTls ? "AppTls" : "SystemTls"); }

namespace {

using namespace std::chrono_literals;
using namespace testing;
using nlohmann::json;

const Timeouts limits{2000ms, 5000ms, 5000ms, 20000ms};

// Echoes what arrived: method, the headers that matter and the body.
void echo(httplib::Server& s) {
    // One handler serves all four methods. A header that didn't arrive is echoed as an empty
    // string, which is how the tests check that something was not sent. "?status=404" picks the
    // reply's status, and the value must be a number because std::stoi throws otherwise.
    const auto handler = [](const httplib::Request& req, httplib::Response& res) {
        json j;
        j["method"] = req.method;
        j["body"] = req.body;
        j["content_length"] = req.get_header_value("Content-Length");
        j["content_type"] = req.get_header_value("Content-Type");
        j["transfer_encoding"] = req.get_header_value("Transfer-Encoding");
        j["expect"] = req.get_header_value("Expect");
        j["user_agent"] = req.get_header_value("User-Agent");
        j["authorization"] = req.get_header_value("authorization");
        res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
        res.set_content(j.dump(), "application/json");
    };
    s.Get("/echo", handler);
    s.Post("/echo", handler);
    s.Put("/echo", handler);
    s.Delete("/echo", handler);
}

// std::get throws if client_for_way returned its other alternative, so a way that can't be set up
// fails the test here rather than later.
std::shared_ptr<HttpClient> client(TlsChoice tls) {
    auto made = client_for_way(ReachWay{std::nullopt, tls}, limits);
    return std::get<std::shared_ptr<HttpClient>>(made);
}

// Makes a body that can be read through once. The lambda holds its own copy of the data, and the
// offset is shared so that copies of the function continue from the same position. Read 65,536
// bytes at a time, 300,000 bytes come as four full pieces, one of 37,856, and then 0, which marks
// the end.
std::shared_ptr<BodyStream> stream_of(const std::string& data, std::optional<std::uint64_t> length) {
    auto stream = std::make_shared<BodyStream>();
    auto offset = std::make_shared<std::size_t>(0);
    stream->length = length;
    stream->read = [data, offset](char* buffer, std::size_t size) -> std::optional<std::size_t> {
        const std::size_t n = std::min(size, data.size() - *offset);
        std::memcpy(buffer, data.data() + *offset, n);
        *offset += n;
        return n;
    };
    return stream;
}

class HttpClientTest : public ::testing::TestWithParam<TlsChoice> {};

// Sends each kind of request and compares what the server received with what was asked, so the
// checks cover the bytes on the wire and not just the client's own view.
TEST_P(HttpClientTest, MethodsBodiesAndStatuses) {
    WebServer server(echo);
    const auto c = client(GetParam());
    const std::string url = server.address() + "/echo";

    HttpRequest get;
    get.url = url + "?status=404";
    get.headers = {{"authorization", "Bearer k1"}};
    auto out = c->perform(get);
    ASSERT_TRUE(out.reply) << out.error;
    EXPECT_EQ(out.reply->status, 404);  // delivered as a reply, body and all
    auto j = json::parse(out.reply->body);
    EXPECT_EQ(j["method"], "GET");
    EXPECT_EQ(j["user_agent"], "Tallowick-Shiftover/1.0.1");
    EXPECT_EQ(j["authorization"], "Bearer k1");

    HttpRequest post;
    post.method = "POST";
    post.url = url + "?status=503";
    post.headers = {{"content-type", "application/json; charset=utf-8"}};
    post.body = R"({"code":"ABC"})";
    out = c->perform(post);
    ASSERT_TRUE(out.reply) << out.error;
    EXPECT_EQ(out.reply->status, 503);
    j = json::parse(out.reply->body);
    EXPECT_EQ(j["method"], "POST");
    EXPECT_EQ(j["body"], R"({"code":"ABC"})");
    // {"code":"ABC"} is 14 bytes long, so the client has to work out the length of a held body
    // itself.
    EXPECT_EQ(j["content_length"], "14");
    EXPECT_EQ(j["content_type"], "application/json; charset=utf-8");
    // No Expect header may arrive: with "Expect: 100-continue" a client holds its body back until
    // the server responds, which can cost a delay on every upload.
    EXPECT_EQ(j["expect"], "");

    // A streamed body of 300,000 bytes with its length declared, and one without.
    std::string big(300'000, '\0');
    // The repeating alphabet makes misplaced blocks visible: 4096 % 26 is 14, so a block starting
    // at offset 4096 begins with 'o' and not 'a'.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    for (const auto length : {std::optional<std::uint64_t>(big.size()), std::optional<std::uint64_t>()}) {
        HttpRequest put;
        put.method = length ? "PUT" : "POST";
        put.url = url;
        put.headers = {{"content-type", "application/octet-stream"}};
        put.stream = stream_of(big, length);
        out = c->perform(put);
        ASSERT_TRUE(out.reply) << out.error;
        j = json::parse(out.reply->body);
        EXPECT_EQ(j["method"], put.method);
        // Compared as a bool so that a failure doesn't print two strings of 300,000 characters.
        EXPECT_EQ(j["body"].get<std::string>() == big, true);
        // Exactly one framing header may arrive: a known length goes out as Content-Length, an
        // unknown one as chunked transfer.
        EXPECT_EQ(j["content_length"], length ? "300000" : "");
        EXPECT_EQ(j["transfer_encoding"], length ? "" : "chunked");
        EXPECT_EQ(j["expect"], "");
    }

    HttpRequest del;
    del.method = "DELETE";
    del.url = url;
    out = c->perform(del);
    ASSERT_TRUE(out.reply) << out.error;
    EXPECT_EQ(json::parse(out.reply->body)["method"], "DELETE");
}

TEST_P(HttpClientTest, FailuresOfTheBodiesAreDescribed) {
    WebServer server(echo);
    const auto c = client(GetParam());

    HttpRequest upload;
    upload.method = "POST";
    upload.url = server.address() + "/echo";
    upload.stream = std::make_shared<BodyStream>();
    upload.stream->length = 1000;
    // The function is stored inside the stream, so it captures a plain pointer; a shared_ptr would
    // make the stream own itself and never be freed. Returning nullopt means failure, unlike 0,
    // which ends the body normally.
    upload.stream->read = [s = upload.stream.get()](char*, std::size_t) -> std::optional<std::size_t> {
        s->error = "The file Accounts.csv could not be read";
        return std::nullopt;
    };
    auto out = c->perform(upload);
    EXPECT_FALSE(out.reply);
    // The stream's own message must reach the caller unchanged, not be replaced by a general
    // transfer error.
    EXPECT_EQ(out.error, "The file Accounts.csv could not be read");

    HttpRequest small;
    small.url = server.address() + "/echo";
    // The echoed JSON is far longer than 10 bytes, so the limit is certain to be passed, and no
    // shortened reply may be delivered.
    small.max_reply_bytes = 10;
    out = c->perform(small);
    EXPECT_FALSE(out.reply);
    EXPECT_EQ(out.error, "The answer was longer than 10 bytes, more than this request accepts");
}

TEST_P(HttpClientTest, OneClientSharedByThreadsReusesItsConnections) {
    std::mutex lock;
    std::set<int> client_ports;
    // Over HTTPS where the test authority can be trusted, so that TLS connections are the ones kept.
    TempDir dir;
    std::optional<CertFiles> tls;
    if (trusted_test_ca()) tls = make_certificate(dir.path(), "zarvo", {}, true);
    WebServer server(
        [&](httplib::Server& s) {
            s.Get("/api/version", [&](const httplib::Request& req, httplib::Response& res) {
                {
                    std::lock_guard l(lock);
                    client_ports.insert(req.remote_port);
                }
                res.set_content(R"({"version":"test"})", "application/json");
            });
        },
        tls);
    const auto c = client(GetParam());
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                HttpRequest r;
                r.url = server.address() + "/api/version";
                const auto out = c->perform(r);
                if (out.reply && out.reply->status == 200) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 60) << server.address();
    // Each pooled handle keeps its connection: far fewer connections than requests.
    EXPECT_LE(client_ports.size(), 6u);
}

// The DER of a certificate kept in a PEM file.
std::string der_of(const fs::path& pem) {
    FILE* f = std::fopen(pem.c_str(), "r");
    if (f == nullptr) return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    unsigned char* der = nullptr;
    const int size = cert == nullptr ? -1 : i2d_X509(cert, &der);
    std::string out = size > 0 ? std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size)) : "";
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

// The roots a test hands to the carried TLS in place of the system's, and how often a client
// asked for them.
struct HandedRoots {
    static inline std::atomic<int> reads{0};
    static inline platform::RootCertificates roots;
    static platform::RootCertificates read() {
        ++reads;
        return roots;
    }
};

// Where the carried TLS must be handed the system's roots (on Windows), a client reads them
// once and gives them to every connection it makes, also to many made at once: reading and
// decoding the whole store for each connection made a run's uploads, all connecting again
// after a hold, outlast their connect limit. The roots handed over here are an authority that
// nothing else on this computer trusts, so the server is reached through them alone.
TEST(SystemRootsForTheCarriedTls, ReadOncePerClientAndGivenToEveryConnection) {
    TempDir dir;
    const CertFiles tls = make_certificate(dir.path(), "zarvo", {}, false);
    constexpr int at_once = 8;
    std::mutex lock;
    std::condition_variable all_in;
    int inside = 0;
    std::set<int> client_ports;
    WebServer server(
        [&](httplib::Server& s) {
            // The first requests wait (a while at most) until all are in, each on a connection
            // of its own.
            s.Get("/api/version", [&](const httplib::Request& req, httplib::Response& res) {
                std::unique_lock l(lock);
                client_ports.insert(req.remote_port);
                ++inside;
                all_in.notify_all();
                all_in.wait_for(l, 20s, [&] { return inside >= at_once; });
                res.set_content(R"({"version":"test"})", "application/json");
            });
        },
        tls);
    const std::string url = server.address() + "/api/version";

    platform::RootCertificateCalls& calls = platform::root_certificate_calls();
    const platform::RootCertificateCalls saved = calls;
    struct Restore {
        platform::RootCertificateCalls& calls;
        platform::RootCertificateCalls saved;
        ~Restore() { calls = saved; }
    } restore{calls, saved};

    struct Case {
        const char* what;
        bool handed_over;
        int expected_reads;
        bool reached;
    };
    const Case cases[] = {
        {"the carried TLS reads the system's roots itself", false, 0, false},
        {"the roots handed over", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandedRoots::reads = 0;
        HandedRoots::roots = {der_of(tls.authority)};
        ASSERT_FALSE(HandedRoots::roots.front().empty());
        calls.carried_tls_needs_them = c.handed_over ? +[] { return true; } : saved.carried_tls_needs_them;
        calls.read = HandedRoots::read;
        {
            std::lock_guard l(lock);
            inside = 0;
            client_ports.clear();
        }
        const auto c_client = client(TlsChoice::AppTls);
        std::atomic<int> ok{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < at_once; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 3; ++i) {
                    HttpRequest r;
                    r.url = url;
                    const auto out = c_client->perform(r);
                    if (out.reply && out.reply->status == 200) ++ok;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(HandedRoots::reads.load(), c.expected_reads);
        if (!c.reached) {
            EXPECT_EQ(ok.load(), 0) << "a server vouched for by no root of this computer was reached";
            continue;
        }
        EXPECT_EQ(ok.load(), at_once * 3);
        std::lock_guard l(lock);
        EXPECT_GE(client_ports.size(), static_cast<std::size_t>(at_once)) << "not as many connections at once";
    }
}

// GoogleTest accepts only letters, digits and underscores here. The result ends each test's name,
// as in BothTls/HttpClientTest.MethodsBodiesAndStatuses/AppTls.
std::string tls_name(const ::testing::TestParamInfo<TlsChoice>& p) {
    return p.param == TlsChoice::AppTls ? "AppTls" : "SystemTls";
}

INSTANTIATE_TEST_SUITE_P(BothTls, HttpClientTest, ::testing::Values(TlsChoice::AppTls, TlsChoice::SystemTls), tls_name);

}  // namespace
}  // namespace shiftover::net
