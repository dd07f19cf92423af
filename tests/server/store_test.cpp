// Connection codes and keys, checked on the store itself where time can be
// chosen, and HTTPS with a certificate the test makes.
#include "store.h"
#include "server_process.h"
#include "util.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zarvo;

// The store takes the current time as an argument, so expiry is tried by passing a later moment
// and no test has to wait.
TEST(Store, CodesWorkOnceAndForFifteenMinutes) {
    Sandbox box;
    Store store(box.root / "data");
    Firm firm = store.ensure_firm("Firm A", "Pat");
    const std::int64_t t0 = 1'800'000'000'000;

    std::string code = store.issue_code(firm.id, t0);
    ASSERT_TRUE(normalise_code(code));
    // Sixteen characters leave room for three separators between groups of four: 16 + 3 = 19.
    EXPECT_EQ(group_code(code).size(), 19u);
    EXPECT_EQ(store.redeem_code(code, "pc", t0 + code_lifetime_ms + 1).state, CodeState::expired);

    // A second code is needed because the first was tried after its end; this one is redeemed at
    // exactly t0 + code_lifetime_ms, so the limit itself is inclusive.
    std::string fresh = store.issue_code(firm.id, t0);
    Redeemed ok = store.redeem_code(fresh, "pc", t0 + code_lifetime_ms);  // the last millisecond still counts
    ASSERT_EQ(ok.state, CodeState::accepted);
    EXPECT_EQ(ok.firm.name, "Firm A");
    // At t0 + 1 the code is well within its lifetime, so only the earlier redemption can explain
    // the refusal.
    EXPECT_EQ(store.redeem_code(fresh, "pc", t0 + 1).state, CodeState::used);
    EXPECT_EQ(store.redeem_code("ZZZZZZZZZZZZZZZZ", "pc", t0).state, CodeState::unknown);

    // The key works; any change to it does not; it is kept only as a hash.
    EXPECT_EQ(store.firm_of_key(ok.key), firm.id);
    std::string changed = ok.key;
    // The replacement is sure to differ from what was there: a '0' becomes '1', anything else
    // becomes '0'.
    changed[30] = changed[30] == '0' ? '1' : '0';
    EXPECT_FALSE(store.firm_of_key(changed));
    EXPECT_FALSE(store.firm_of_key(ok.key.substr(0, ok.key.size() - 1)));
    EXPECT_FALSE(store.firm_of_key(""));
    // The store is still open, so recent writes may sit in the write-ahead log and not yet in the
    // main file; both are searched.
    std::string db = read_file(box.root / "data" / "zarvo.db") + read_file(box.root / "data" / "zarvo.db-wal");
    // Searching for the key's tail also catches a key stored without its beginning.
    EXPECT_EQ(db.find(ok.key.substr(21)), std::string::npos);
    EXPECT_EQ(db.find(fresh), std::string::npos);
}

TEST(Store, CodesAreSixteenLettersAndDigitsWithALetter) {
    Sandbox box;
    Store store(box.root / "data");
    Firm firm = store.ensure_firm("Firm A", "Pat");
    for (int i = 0; i < 200; ++i) {
        std::string code = store.issue_code(firm.id, 0);
        ASSERT_EQ(code.size(), 16u);
        EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos) << code;
        // The letter matters because normalise_code refuses text made of digits alone, as the
        // first refused case below shows; an issued code without one could not be entered.
        EXPECT_NE(code.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << code;
    }
    // Accepted text is raised to capitals and loses its hyphens and outer spaces. Refused are
    // digits alone, fifteen characters, spaces between the groups and a letter outside ASCII.
    const std::vector<std::pair<std::string, std::optional<std::string>>> pasted{
        {"abcd-efgh-2345-jklm", "ABCDEFGH2345JKLM"}, {" ABCDEFGH2345JKLM ", "ABCDEFGH2345JKLM"},
        {"1234-5678-9012-3456", std::nullopt},       {"ABCD-EFGH-2345-JKL", std::nullopt},
        {"ABCD EFGH 2345 JKLM", std::nullopt},       {"ÄBCD-EFGH-2345-JKLM", std::nullopt},
    };
    for (const auto &[text, code] : pasted) EXPECT_EQ(normalise_code(text), code) << text;
}

TEST(Store, ServesHttpsWithACertificate) {
    Sandbox box;
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
        "-keyout '" +
        (box.root / "key.pem").string() + "' -out '" + (box.root / "cert.pem").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ServerProcess server(box.root / "data", {"--demo", "--cert", (box.root / "cert.pem").string(), "--key",
                                             (box.root / "key.pem").string()});
    EXPECT_EQ(server.page_link.rfind("https://127.0.0.1:", 0), 0u);
    httplib::SSLClient client("127.0.0.1", server.port);
    // The certificate is self-signed, so it serves as its own authority; without this line
    // verification would fail.
    client.set_ca_cert_path((box.root / "cert.pem").c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(std::chrono::seconds(10));
    auto r = client.Post("/api/shiftover-app/connect", json{{"code", server.code}, {"computer", "pc"}}.dump(),
                         "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(json::parse(r->body)["key"].is_string());
    // Plain HTTP on the secure port gets no answer that looks like ZARVO's.
    EXPECT_EQ(Api(server.port).get("/api/version").body, nullptr);
}

TEST(Store, SecretsAreComparedWholeWithoutStoppingEarly) {
    // Keys and tokens are compared in constant time over their whole length: every byte counts,
    // a NUL inside ends nothing, and a prefix is not the whole.
    const std::string secret = sha256_hex("a key");
    std::string last_changed = secret;
    // Swapping between '0' and '1' guarantees a changed byte while the length stays the same.
    last_changed.back() = last_changed.back() == '0' ? '1' : '0';
    std::string first_changed = secret;
    first_changed.front() = first_changed.front() == '0' ? '1' : '0';
    // The explicit length 5 keeps the byte after the NUL, which a string built from the bare
    // literal would lose; a comparison ending at the NUL would see "abc" twice and call them
    // equal.
    const std::vector<std::tuple<std::string, std::string, std::string, bool>> cases{
        {"the same", secret, secret, true},
        {"last byte differs", secret, last_changed, false},
        {"first byte differs", secret, first_changed, false},
        {"a prefix", secret, secret.substr(0, 63), false},
        {"longer", secret, secret + "0", false},
        {"after a NUL", std::string("abc\0x", 5), std::string("abc\0y", 5), false},
        {"both empty", "", "", true},
        {"one empty", secret, "", false},
    };
    for (const auto &[what, a, b, same] : cases) {
        EXPECT_EQ(same_secret(a, b), same) << what;
        // Asked both ways round, so that the answer cannot depend on which side is the longer one.
        EXPECT_EQ(same_secret(b, a), same) << what;
    }
}
