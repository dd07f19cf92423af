// Connecting: the code exchanged for a key, the shiftovers read, every failure's text.
#include <gtest/gtest.h>

#include "api/connect.h"
#include "api/continue_offer.h"
#include "loopback.h"
#include "net/reach.h"

namespace api = shiftover::api;
namespace net = shiftover::net;
using api::Json;

namespace {

// Shared by the server and the tests; the server compares it exactly, so a code changed on its way
// would be refused.
const std::string code = "ABCDEFGHJKLMNP23";

// A ZARVO that accepts `code` once.
struct ConnectServer {
    test::LoopbackServer server;
    // Atomic because the HTTP library runs handlers on its own threads. `exchange` returns the
    // former value, so of two requests with the right code only one finds it unused.
    std::atomic<bool> used{false};
    // Turned into text at each request, not when the server is built. One draft made by the app is
    // enough for an offer to continue.
    Json shiftovers = Json{
        {"sessions", {{{"id", 5}, {"fromApp", true}, {"status", "draft"}, {"createdAt", "2024-01-02T03:04:05Z"}}}}};

    // The handlers hold `this`, so the object has to stay where it was built for as long as the
    // server answers.
    ConnectServer() {
        server.http().Get("/api/version", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version":"9.1"})", "application/json");
        });
        server.http().Post("/api/shiftover-app/connect", [this](const httplib::Request& req, httplib::Response& res) {
            const Json body = Json::parse(req.body, nullptr, false);
            // The order matters: `used` is set only once the first two tests have passed, so a
            // wrong code does not use up the right one. A request that already carries an
            // authorization header is refused, as no key exists before the exchange.
            if (req.has_header("authorization") || body.value("code", "") != code || used.exchange(true)) {
                res.status = 400;
                res.set_content(R"({"detail":"This connection code was already used or has expired."})",
                                "application/json");
                return;
            }
            // The key is built from the computer's name, so "PC-1" gives "key-PC-1" and a test can
            // tell from the key that the name arrived.
            res.set_content(
                Json{{"key", "key-" + body.value("computer", "")}, {"firm", "Smith & Co"}, {"person", 7}}.dump(),
                "application/json");
        });
        server.http().Get("/api/admin/shiftover", [this](const httplib::Request& req, httplib::Response& res) {
            // Only the start of the key is checked, so any computer name will do, including the
            // one `connect` picks when it is given none.
            if (!req.get_header_value("authorization").starts_with("Bearer key-")) {
                res.status = 401;
                return;
            }
            res.set_content(shiftovers.dump(), "application/json");
        });
        // Comes last, so that every handler is in place before the first request can arrive.
        server.start();
    }
};

// Skips the search for a way but still builds a real client, so requests do travel to the loopback
// server. Tests copy the result and replace single steps to make them fail.
api::Reach direct_reach() {
    api::Reach reach;
    reach.find_way = [](const std::string&) -> std::variant<net::ReachWay, net::ReachReport> {
        return net::ReachWay{};
    };
    reach.working_client = [](const net::ReachWay& way) {
        return net::client_for_way(way, net::ClientProfile::Working);
    };
    // A fixed text, so a test can recognise a message that came from the diagnosis.
    reach.diagnosis_text = [](const net::ReachReport&) { return std::string("diagnosis"); };
    return reach;
}

TEST(Connect, ACodeIsExchangedForAConnectionAndTheShiftovers) {
    ConnectServer zarvo;
    const auto outcome = api::connect(zarvo.server.address(), code, direct_reach(), "PC-1");
    const auto* connected = std::get_if<api::Connected>(&outcome);
    // The message after `<<` is evaluated only when the assertion fails, which is when the outcome
    // does hold a `ConnectFailed`.
    ASSERT_NE(connected, nullptr) << std::get<api::ConnectFailed>(outcome).message;
    EXPECT_EQ(connected->connection->address, zarvo.server.address());
    EXPECT_EQ(connected->connection->key, "key-PC-1");
    EXPECT_EQ(connected->firm, "Smith & Co");
    EXPECT_EQ(connected->person, "") << "a person that is not a text reads as empty";
    EXPECT_EQ(connected->connection->firm, "Smith & Co");
    const auto offered = api::choose_shiftover_to_continue(connected->shiftovers);
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->id, 5);

    // Taken before the second `connect` below, whose requests would otherwise add to the count of
    // two: the exchange and the reading of the shiftovers.
    const auto seen = zarvo.server.seen();
    ASSERT_EQ(seen.size(), 2u);
    // Compared as JSON, so the order of the members in the body does not matter.
    EXPECT_EQ(Json::parse(seen[0].body), (Json{{"code", code}, {"computer", "PC-1"}}));
    EXPECT_EQ(test::header(seen[0], "content-type"), "application/json; charset=utf-8");

    // The server's `used` is now true, so the same code gets the 400 and its detail becomes the
    // message.
    const auto again = api::connect(zarvo.server.address(), code, direct_reach(), "PC-1");
    EXPECT_EQ(std::get<api::ConnectFailed>(again).message, "This connection code was already used or has expired.")
        << "the server's own words for a used code";
}

// Goes through the steps of connecting: an exchange without a usable key, a refused list, no way
// found, and no client for the way.
TEST(Connect, FailureTexts) {
    const std::string not_zarvo = "This address did not answer as ZARVO does. Check the address on the Shiftover page.";
    test::LoopbackServer web_page;
    web_page.http().Post("/api/shiftover-app/connect", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>Welcome</title>", "text/html");
    });
    web_page.http().Get("/api/version", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    // A key must be a text. Unlike the person, which may read as empty, a numeric key ends the
    // connection with the same message as a web page.
    test::LoopbackServer numeric_key;
    numeric_key.http().Post("/api/shiftover-app/connect", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"key": 12345})", "application/json");
    });
    // The exchange succeeds here and only the list is refused; having a key is not enough for
    // `connect` to succeed.
    test::LoopbackServer no_list;
    no_list.http().Post("/api/shiftover-app/connect", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"key": "k"})", "application/json");
    });
    no_list.http().Get("/api/admin/shiftover",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
    web_page.start();
    numeric_key.start();
    no_list.start();

    EXPECT_EQ(std::get<api::ConnectFailed>(api::connect(web_page.address(), code, direct_reach(), "pc")).message,
              not_zarvo);
    EXPECT_EQ(std::get<api::ConnectFailed>(api::connect(numeric_key.address(), code, direct_reach(), "pc")).message,
              not_zarvo);
    EXPECT_EQ(std::get<api::ConnectFailed>(api::connect(no_list.address(), code, direct_reach(), "pc")).message,
              "ZARVO refused this request. Connect the app again with a new code from Firm Settings, then Shiftover.");

    // Only the search is replaced; `diagnosis_text` stays, and so the message is "diagnosis".
    auto no_way = direct_reach();
    no_way.find_way = [](const std::string& address) -> std::variant<net::ReachWay, net::ReachReport> {
        return net::ReachReport{address, {}, {}, std::nullopt};
    };
    // Kept in a variable because `no_way_failure` refers into it and is read over several
    // statements.
    const auto unreached = api::connect(web_page.address(), code, no_way, "pc");
    const auto& no_way_failure = std::get<api::ConnectFailed>(unreached);
    EXPECT_EQ(no_way_failure.message, "diagnosis");
    // Must hold before the report is dereferenced on the next line.
    ASSERT_TRUE(no_way_failure.report) << "the search's report comes back with the failure";
    EXPECT_EQ(no_way_failure.report->address, web_page.address());
    EXPECT_FALSE(std::get<api::ConnectFailed>(api::connect(web_page.address(), code, direct_reach(), "pc")).report)
        << "a way was found: no report";

    // A way is found, but the client step returns a text instead of a client. That text ends up in
    // brackets after the general message.
    auto bad_proxy = direct_reach();
    bad_proxy.working_client = [](const net::ReachWay&) -> std::variant<std::shared_ptr<net::HttpClient>, std::string> {
        return std::string("proxy.firm:3128: unsupported scheme");
    };
    EXPECT_EQ(std::get<api::ConnectFailed>(api::connect(web_page.address(), code, bad_proxy, "pc")).message,
              "ZARVO could not be reached. Check this computer's internet connection, then try again. "
              "(proxy.firm:3128: unsupported scheme)");
}

// Leaves the reach and the computer's name to their defaults. The key then depends on the machine,
// so only the firm is compared.
TEST(Connect, OverTheRealWayFinder) {
    ConnectServer zarvo;
    const auto outcome = api::connect(zarvo.server.address(), code);
    ASSERT_TRUE(std::holds_alternative<api::Connected>(outcome)) << std::get<api::ConnectFailed>(outcome).message;
    EXPECT_EQ(std::get<api::Connected>(outcome).firm, "Smith & Co");
}

}  // namespace
