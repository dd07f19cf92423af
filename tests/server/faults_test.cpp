// Faults the server commits on purpose: error answers, delays, replies cut in
// the middle of the body, keys that stop working or are revoked. Each scenario says what the
// server must answer and what it ends up holding.
#include "server_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

struct Faulty {
    Sandbox box;
    ServerProcess server;
    Api api;
    explicit Faulty(const std::string &faults)
        : server(box.root / "data", {"--demo", "--faults", faults}),
          api(server.port, connect_with(server.port, server.code)) {}
};

std::vector<int> statuses(const Api &api, int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(api.get("/api/admin/shiftover").status);
    return out;
}

}  // namespace

TEST(Faults, ErrorsTwiceThenNormalAnswers) {
    Faulty f("error=503x2");
    Reply first = f.api.get("/api/admin/shiftover");
    EXPECT_EQ(first.status, 503);
    EXPECT_TRUE(first.body["detail"].is_string());
    EXPECT_EQ(f.api.get("/api/admin/shiftover").status, 503);
    EXPECT_EQ(f.api.get("/api/admin/shiftover").status, 200);
    // Paths outside the fault prefix are never faulted: the app can still find the server.
    EXPECT_EQ(Api(f.server.port).get("/api/version").status, 200);
}

TEST(Faults, SharesOfErrorsAreRepeatableForASeed) {
    const std::string faults = "seed=42,error=503:0.2,error=500:0.1,error=429:0.1,error=501:0.1";
    std::vector<int> a, b;
    {
        Faulty f(faults);
        a = statuses(f.api, 60);
    }
    {
        Faulty f(faults);
        b = statuses(f.api, 60);
    }
    EXPECT_EQ(a, b);
    std::map<int, int> seen;
    for (int s : a) ++seen[s];
    for (int s : {200, 503, 500, 429, 501}) EXPECT_GT(seen[s], 0) << s;
    EXPECT_EQ(seen.size(), 5u);
    // An error answer does no work: no shiftover is created by a faulted request.
    Faulty f("error=500x1");
    EXPECT_EQ(f.api.post("/api/admin/shiftover", json{{"source", "taxdome"}}).status, 500);
    EXPECT_EQ(f.api.post("/api/admin/shiftover", json{{"source", "taxdome"}}).status, 200);
    EXPECT_EQ(f.api.get("/api/admin/shiftover").body["sessions"].size(), 1u);
}

TEST(Faults, ReplyCutInTheMiddleOfItsBody) {
    Faulty f("dropx1");
    Reply cut = f.api.post("/api/admin/shiftover", json{{"source", "taxdome"}});
    EXPECT_EQ(cut.status, 0);  // the client saw the connection end before the promised body
    EXPECT_TRUE(cut.body.is_null());
    // The work was done before the reply was cut: the shiftover exists.
    Reply list = f.api.get("/api/admin/shiftover");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.body["sessions"].size(), 1u);
}

TEST(Faults, KeyStopsWorkingAfterSomeRequests) {
    Faulty f("keyafter=3");
    EXPECT_EQ(statuses(f.api, 5), (std::vector<int>{200, 200, 200, 401, 401}));
    EXPECT_TRUE(f.api.get("/api/admin/shiftover").body["detail"].is_string());
}

// The firm's keys are revoked as the Nth document upload arrives, whatever the machine's
// pace: that upload and every later request with them are refused; a new code works again.
TEST(Faults, KeysRevokedAtTheNthUpload) {
    Faulty f("revoke=3");
    const std::string upload = "/api/admin/shiftover/999/app/file?path=A%2Fa.pdf&size=1&sha256=" + sha256_of("x");
    EXPECT_EQ(f.api.get("/api/admin/shiftover").status, 200);
    EXPECT_EQ(f.api.post_bytes(upload, "x").status, 404);  // no such shiftover: still an upload
    EXPECT_EQ(f.api.post_bytes(upload, "x").status, 404);
    EXPECT_EQ(f.api.get("/api/admin/shiftover").status, 200) << "other requests do not count";
    Reply refused = f.api.post_bytes(upload, "x");
    EXPECT_EQ(refused.status, 401);
    EXPECT_TRUE(refused.body["detail"].is_string());
    EXPECT_EQ(f.api.get("/api/admin/shiftover").status, 401);
    int code = 0;
    const std::string fresh = run_tool({"issue-code", "--data", (f.box.root / "data").string()}, &code);
    ASSERT_EQ(code, 0);
    Api again(f.server.port, connect_with(f.server.port, fresh.substr(0, fresh.find('\n'))));
    EXPECT_EQ(again.get("/api/admin/shiftover").status, 200);
    EXPECT_EQ(again.post_bytes(upload, "x").status, 404) << "revoked once, at the third upload only";
}

TEST(Faults, DelayedAnswers) {
    Faulty f("delay=300");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(f.api.get("/api/admin/shiftover").status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(Faults, BadFaultListIsRefusedAtStart) {
    for (const std::string faults :
         {"error=200:0.5", "error=503:2", "drop=x", "keyafter=0", "revoke=0", "revoke=x", "nonsense=1"}) {
        int code = 0;
        std::string out = run_tool({"serve", "--data", "/nonexistent-never-created", "--faults", faults}, &code);
        EXPECT_EQ(code, 2) << faults;
        EXPECT_TRUE(out.empty()) << faults;
    }
    EXPECT_FALSE(fs::exists("/nonexistent-never-created"));
}

// A request with a body gets its error answer after the body was read, so the
// client sees the status rather than a connection reset; no work is done.
TEST(Faults, ErrorsOnRequestsWithBodiesAreAnsweredWhole) {
    Faulty f("error=503x2");
    json big{{"source", "taxdome"}, {"pad", std::string(900000, 'x')}};
    Reply first = f.api.post("/api/admin/shiftover", big);
    EXPECT_EQ(first.status, 503);
    EXPECT_TRUE(first.body["detail"].is_string());
    std::string bytes(3000000, 'y');
    Reply list = f.api.post_bytes("/api/admin/shiftover/1/files?name=a.csv&size=3000000", bytes);
    EXPECT_EQ(list.status, 503);
    EXPECT_TRUE(f.api.get("/api/admin/shiftover").body["sessions"].empty());
}
