// Query encoding, JSON bodies, replies turned into values or messages, lenient reading.
#include <gtest/gtest.h>

#include <string>

#include "api/client.h"
#include "api/json_read.h"

namespace api = shiftover::api;
using api::Json;

namespace {

// Covers the step between raw HTTP and the rest of the API client, in both directions. Going out,
// values are percent-encoded for queries and JSON bodies are written as text. Coming in,
// read_reply turns an HttpOutcome into either a Json value or an ApiError, is_outage sorts those
// errors, and the member readers take fields out of the value without failing on a wrong type. The
// outcomes are built by hand with reply and no_reply, so no connection is opened.
TEST(Reply, EncodeQueryValue) {
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"Accounts (archived).xlsx", "Accounts%20%28archived%29.xlsx"},
        {"ä", "%C3%A4"},
        {"a/b", "a%2Fb"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"&+=?#%", "%26%2B%3D%3F%23%25"},
        {"Müller & Söhne/2023 Q1.pdf", "M%C3%BCller%20%26%20S%C3%B6hne%2F2023%20Q1.pdf"},
        {"", ""},
    };
    // Letters, digits and -._~ stay as they are; other characters are encoded byte by byte in
    // upper-case hex. "ä" is the two bytes C3 A4 and becomes %C3%A4, and a space becomes %20, not
    // a plus sign.
    for (const auto& c : cases) EXPECT_EQ(api::encode_query_value(c.text), c.encoded) << c.text;
    // The length is given because a text made from the bare literal would end at the zero byte.
    // The byte FF is not valid UTF-8 and is still encoded as it is, whereas json_body replaces it.
    EXPECT_EQ(api::encode_query_value(std::string("\x00\xff", 2)), "%00%FF");
}

TEST(Reply, JsonBodiesAreCompactSortedAndValidUtf8) {
    // The keys go in as source, computer, code, a and must come out in alphabetical order, in the
    // nested object as well. A null member is written, not dropped.
    Json body;
    body["source"] = "taxdome";
    body["computer"] = "Büro-PC";
    body["code"] = "ABCDEFGHJKLMNP23";
    body["a"] = Json{{"z", 1}, {"b", nullptr}};
    EXPECT_EQ(api::json_body(body),
              R"({"a":{"b":null,"z":1},"code":"ABCDEFGHJKLMNP23","computer":"Büro-PC","source":"taxdome"})");

    // A name read from the system with a byte that is not UTF-8 must not stop the request.
    const Json invalid{{"computer", std::string("PC\xff-1")}};
    // By default the JSON library throws when it writes invalid UTF-8. json_body puts U+FFFD, the
    // bytes EF BF BD, in place of the bad byte instead.
    EXPECT_EQ(api::json_body(invalid), "{\"computer\":\"PC\xEF\xBF\xBD-1\"}");
}

// An answer that did arrive: the reply is set and the transport error is empty, whatever the
// status.
shiftover::net::HttpOutcome reply(int status, std::string body) {
    return shiftover::net::HttpOutcome{shiftover::net::HttpReply{status, std::move(body)}, ""};
}

// A request that got no answer: the reply is absent, and failure.kind, with the proxy's name where
// there is one, tells read_reply which message to choose.
shiftover::net::HttpOutcome no_reply(std::string error, shiftover::net::NoReply kind, std::string proxy = {}) {
    shiftover::net::HttpOutcome outcome{std::nullopt, std::move(error)};
    outcome.failure.kind = kind;
    outcome.failure.proxy = std::move(proxy);
    return outcome;
}

// Expected for 401 and 403 when the reply has no usable detail of its own.
const std::string refused =
    "ZARVO refused this request. Connect the app again with a new code from Firm Settings, then Shiftover.";
// The same fallback for 404.
const std::string unknown =
    "ZARVO does not know this request. The firm's ZARVO may need to be updated before the Shiftover app can be "
    "used.";
// The fallback for the remaining error statuses in the table, with the number in the text.
std::string answered(int status) {
    return "ZARVO answered with an error (" + std::to_string(status) +
           "). Try again in a few minutes; if it continues, contact Tallowick Support (support@tallowick.com).";
}

TEST(Reply, ErrorMessages) {
    // For 403 and 404, a detail that is text and not blank becomes the message; otherwise the
    // status picks a fixed one. A detail of a space, a no-break space and a line break counts as
    // blank, so that 403 gets the refused text. Without a reply the status is 0, the kind comes
    // from the NoReply value, and the transport's own error follows in brackets. A name not found
    // and a network that is down both become ErrorKind::network.
    const struct {
        const char* why;
        shiftover::net::HttpOutcome outcome;
        api::ApiError error;
    } cases[] = {
        {"403 with a text detail",
         reply(403, R"({"detail":"This code was already used."})"),
         {"This code was already used.", 403}},
        {"403 with an HTML page", reply(403, "<html><body>Forbidden</body></html>"), {refused, 403}},
        {"401 with a detail that is not text", reply(401, R"({"detail":{"msg":"x"}})"), {refused, 401}},
        {"404 without a body", reply(404, ""), {unknown, 404}},
        {"404 with its own detail", reply(404, R"({"detail":"No such shiftover."})"), {"No such shiftover.", 404}},
        {"404 with an empty detail", reply(404, R"({"detail":""})"), {unknown, 404}},
        {"403 with a detail of spaces only", reply(403, "{\"detail\":\" \\u00a0\\n\"}"), {refused, 403}},
        {"500 with an empty body", reply(500, ""), {answered(500), 500}},
        {"502 from a proxy page", reply(502, "<h1>Bad gateway</h1>"), {answered(502), 502}},
        {"422 with a detail array", reply(422, R"({"detail":[{"loc":"x"}]})"), {answered(422), 422}},
        {"no reply at all",
         no_reply("Connection refused", shiftover::net::NoReply::unreachable),
         {"ZARVO did not answer. It may be restarting, or something on the way to it may be down: try again in a "
          "few minutes. (Connection refused)",
          0, api::ErrorKind::unreachable}},
        {"the server's name not found",
         no_reply("Could not resolve host: zarvo.invalid", shiftover::net::NoReply::host_not_found),
         {"ZARVO could not be reached. Check this computer's internet connection, then try again. (Could not "
          "resolve host: zarvo.invalid)",
          0, api::ErrorKind::network}},
        {"this computer without a network",
         no_reply("Network is unreachable", shiftover::net::NoReply::network_down),
         {"ZARVO could not be reached. Check this computer's internet connection, then try again. (Network is "
          "unreachable)",
          0, api::ErrorKind::network}},
        {"the proxy away",
         no_reply("proxy 10.0.0.1:3128: Connection refused", shiftover::net::NoReply::proxy, "10.0.0.1:3128"),
         {"The proxy 10.0.0.1:3128 did not pass the request on to ZARVO. It may be restarting: try again in a few "
          "minutes; if it goes on, ask whoever looks after your office network. (proxy 10.0.0.1:3128: Connection "
          "refused)",
          0, api::ErrorKind::proxy, "10.0.0.1:3128"}},
        {"a body that could not be read",
         no_reply("disk error", shiftover::net::NoReply::body),
         {"ZARVO could not be reached. Check this computer's internet connection, then try again. (disk error)", 0,
          api::ErrorKind::local}},
    };
    for (const auto& c : cases) {
        const auto result = api::read_reply(c.outcome);
        const api::ApiError* error = api::error_of(result);
        ASSERT_NE(error, nullptr) << c.why;
        // Compares the whole error, not just its text: the status, the kind and the proxy must
        // match too. Fields left out in the table stand for their defaults.
        EXPECT_EQ(*error, c.error) << c.why << "\n" << error->message;
    }
    // Where the address is known, the note names it.
    const auto named = api::read_reply(no_reply("Connection refused", shiftover::net::NoReply::unreachable),
                                       "https://zarvo.example");
    EXPECT_TRUE(api::error_of(named)->message.starts_with("ZARVO at https://zarvo.example did not answer."));
}

TEST(Reply, OutagesAreToldFromFailuresOfTheRequestItself) {
    // Where the status is 0 the kind decides; otherwise the rows differ by status. Of the server
    // errors listed, 502, 503 and 504 are outages but 500 and 501 are not. The messages are empty,
    // so the decision cannot rest on their wording.
    const struct {
        const char* why;
        api::ApiError error;
        bool outage;
    } cases[] = {
        {"nothing answered", {"", 0, api::ErrorKind::unreachable}, true},
        {"no network", {"", 0, api::ErrorKind::network}, true},
        {"the proxy failed", {"", 0, api::ErrorKind::proxy}, true},
        {"no secure connection", {"", 0, api::ErrorKind::tls}, true},
        {"408", {"", 408}, true},
        {"429", {"", 429}, true},
        {"502", {"", 502}, true},
        {"503", {"", 503}, true},
        {"504", {"", 504}, true},
        {"500: the request's own", {"", 500}, false},
        {"501", {"", 501}, false},
        {"401", {"", 401}, false},
        {"404", {"", 404}, false},
        {"the proxy wants a login", {"", 407, api::ErrorKind::proxy_login}, false},
        {"a file on this computer", {"", 0, api::ErrorKind::local}, false},
        {"a pause", {"", 0, api::ErrorKind::paused}, false},
        {"an answer too long", {"", 0, api::ErrorKind::too_large}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(api::is_outage(c.error), c.outage) << c.why;
}

TEST(Reply, RetryAfterTravelsWithTheError) {
    shiftover::net::HttpOutcome outcome = reply(503, "");
    // The waiting time sits on the reply and must be carried over to the ApiError, because the
    // caller no longer sees the reply once read_reply has failed.
    outcome.reply->retry_after = std::chrono::seconds(120);
    const auto result = api::read_reply(outcome);
    ASSERT_NE(api::error_of(result), nullptr);
    EXPECT_EQ(api::error_of(result)->retry_after, std::chrono::seconds(120));
}

TEST(Reply, SuccessValues) {
    // The extra brackets around the expected value are needed: the preprocessor does not group by
    // braces and would split the macro's arguments at the comma.
    EXPECT_EQ(std::get<Json>(api::read_reply(reply(200, R"({"key":"k"})"))), (Json{{"key", "k"}}));
    // A successful status with a body that is not JSON gives null, not an error. A caller must
    // therefore check that the value holds what it needs.
    EXPECT_TRUE(std::get<Json>(api::read_reply(reply(200, "<html>a page</html>"))).is_null());
    EXPECT_TRUE(std::get<Json>(api::read_reply(reply(204, ""))).is_null());
    EXPECT_EQ(std::get<Json>(api::read_reply(reply(201, "[1,2]"))), Json::array({1, 2}));
}

TEST(Reply, BodyOverTheLimitIsNotRead) {
    // One byte over the limit, the smallest body that must be turned down.
    const auto result = api::read_reply(reply(200, std::string(api::max_reply_bytes + 1, ' ')));
    const api::ApiError* error = api::error_of(result);
    ASSERT_NE(error, nullptr);
    // The reply carried 200, yet the error has status 0, as when no answer came at all.
    EXPECT_EQ(error->status, 0);
    EXPECT_TRUE(error->message.starts_with("ZARVO could not be reached.")) << error->message;
}

TEST(Reply, LenientNumbers) {
    // "big" is the largest signed 64-bit number and "over" is one more, which must give 0 and not
    // wrap round to a negative number.
    const Json answer = Json::parse(R"({"int": 42, "neg": -7, "big": 9223372036854775807,
        "over": 9223372036854775808, "huge": 1e30, "frac": 1.5, "whole_float": 2.0,
        "text": "12", "bool": true, "null": null, "arr": [1]})");
    const struct {
        const char* key;
        std::int64_t value;
    } cases[] = {
        {"int", 42},        {"neg", -7}, {"big", INT64_MAX}, {"over", 0}, {"huge", 0}, {"frac", 0},
        {"whole_float", 0}, {"text", 0}, {"bool", 0},        {"null", 0}, {"arr", 0},  {"missing", 0},
    };
    // Only JSON integers within range count. 2.0 gives 0 although its value is whole, the text
    // "12" is not parsed, and true does not become 1. A missing member also gives 0, so the result
    // alone does not tell it from a real zero.
    for (const auto& c : cases) EXPECT_EQ(api::whole_member(answer, c.key), c.value) << c.key;
    // -7 gives 0 here, not the huge number that a plain conversion to unsigned would make of it.
    EXPECT_EQ(api::count_member(answer, "neg"), 0u);
    EXPECT_EQ(api::whole_member(Json::array({1}), "int"), 0) << "not an object";
    EXPECT_EQ(api::whole_member(Json("text"), "int"), 0) << "not an object";
}

TEST(Reply, LenientTextsAndLists) {
    const Json answer = Json::parse(R"({"name": "Ann", "num": 3, "list": [1], "obj": {"a": 1}, "yes": true,
        "one": 1})");
    EXPECT_EQ(api::text_member(answer, "name"), "Ann");
    // The number 3 is not turned into the text "3".
    EXPECT_EQ(api::text_member(answer, "num"), "");
    // text_if keeps a missing member apart as nullopt, where text_member answers a number in place
    // of text with an empty text.
    EXPECT_EQ(api::text_if(answer, "missing"), std::nullopt);
    EXPECT_TRUE(api::true_member(answer, "yes"));
    EXPECT_FALSE(api::true_member(answer, "one")) << "1 is not the boolean true";
    // The list readers answer a member of the wrong type with an empty list or object, so callers
    // can loop over the result without checking first.
    EXPECT_EQ(api::array_member(answer, "list").size(), 1u);
    EXPECT_TRUE(api::array_member(answer, "obj").empty()) << "an object is not an array";
    EXPECT_TRUE(api::object_member(answer, "list").empty()) << "an array is not an object";
    // read_reply gives such a null for a page that is not JSON, and reading a list from it yields
    // nothing instead of throwing.
    EXPECT_TRUE(api::array_member(Json(nullptr), "list").empty());
}

}  // namespace
