// The requests of the steps before and after sending, waiting out failures over loopback: a
// request whose answer was lost is asked about before it is made again, and the connection
// code is handed over once.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "api/connect.h"
#include "api/listing.h"
#include "api/lists.h"
#include "api/preview.h"
#include "loopback.h"
#include "net/reach.h"
#include "support/sandbox.h"
#include "support/step_waits.h"

namespace api = shiftover::api;
namespace net = shiftover::net;
namespace fs = std::filesystem;
using api::Json;

namespace {

// The request arrived and was carried out, but its answer is cut off after its first bytes.
void lose_answer(httplib::Response& res) {
    // The answer promises 64 bytes but the provider writes four and returns false, which makes
    // httplib drop the connection. The client therefore gets a failed request and not a short but
    // complete body, so it cannot tell from the answer whether the server acted.
    res.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("{\"fi", 4);
        return false;
    });
}

void answer(httplib::Response& res, const Json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Switches waiting out on and takes the time source from `waits`, so a test can read from
// waits.waits() how often and how long the step waited. The same `waits` must be the one the test
// looks at afterwards.
api::StepRetry waiting_out(const shiftover::testing::StepWaits& waits) {
    api::StepRetry retry;
    retry.wait_out = true;
    retry.time = waits.time();
    return retry;
}

// Matches the method and the whole path exactly, so a POST to /api/admin/shiftover does not count
// one to /api/admin/shiftover/12/files. The conditional takes in the whole && expression before
// its 1 or 0 is added.
std::size_t requests(test::LoopbackServer& server, const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& seen : server.seen()) n += seen.method == method && seen.path == path ? 1 : 0;
    return n;
}

Json session(std::int64_t id, const std::string& status) {
    return Json{{"id", id}, {"fromApp", true}, {"status", status}, {"createdAt", "2027-01-04"}};
}

}  // namespace

// The import's answer is lost once: the list of shiftovers says whether it happened, and only
// a shiftover still "draft" is imported again.
TEST(StepRequests, AnImportWhoseAnswerWasLostIsMadeAgainOnlyWhenItDidNotHappen) {
    // Each arm gets its own server, counters and waits, so the request counts below start from
    // zero both times.
    for (const bool happened : {true, false}) {
        SCOPED_TRACE(happened ? "imported before the answer was lost" : "lost before the import");
        test::LoopbackServer server;
        // The handlers run on the server's threads, and one handler reads what the other wrote, so
        // the shared state is atomic.
        std::atomic<int> posts{0};
        std::atomic<bool> imported{false};
        server.http().Post("/api/admin/shiftover/7/import", [&](const httplib::Request&, httplib::Response& res) {
            // The first POST loses its answer in both arms; `imported` alone records whether it
            // took effect. It is set before the answer is cut off, so the list already tells the
            // truth when the client asks.
            if (posts++ == 0) {
                imported = happened;
                lose_answer(res);
                return;
            }
            imported = true;
            answer(res, {{"status", "importing"}});
        });
        server.http().Get("/api/admin/shiftover", [&](const httplib::Request&, httplib::Response& res) {
            answer(res, {{"sessions", {session(7, imported ? "importing" : "draft")}}});
        });
        server.start();
        const auto connection = test::connection_to(server.address());
        shiftover::testing::StepWaits waits;

        const auto result = api::import_clients(connection, 7, waiting_out(waits));
        ASSERT_FALSE(api::error_of(result)) << api::error_of(result)->message;
        // If the import happened, the list says "importing" and the one POST stands. If not, the
        // list says "draft" and a second POST follows. Either way a single look at the list and a
        // single wait are enough.
        EXPECT_EQ(requests(server, "POST", "/api/admin/shiftover/7/import"), happened ? 1u : 2u);
        EXPECT_EQ(requests(server, "GET", "/api/admin/shiftover"), 1u);
        EXPECT_EQ(waits.waits().size(), 1u);
    }
}

// The shiftover is created, its answer lost: the one this program made is found among the
// shiftovers, not made a second time, and the list goes to it.
TEST(StepRequests, AShiftoverWhoseAnswerWasLostIsFoundAndNotMadeTwice) {
    shiftover::testing::Sandbox sandbox;
    const fs::path accounts = sandbox.file("Accounts.csv", "Account name\nAnn Smith\n");
    test::LoopbackServer server;
    std::atomic<int> created{0};
    server.http().Post("/api/admin/shiftover", [&](const httplib::Request&, httplib::Response& res) {
        // Counting comes before the answer is lost, so the list shows shiftover 12 from then on. A
        // second POST would be answered with id 13, which makes a shiftover made twice visible in
        // the id checked below as well as in the request count.
        if (created++ == 0) return lose_answer(res);
        answer(res, {{"id", 13}});
    });
    server.http().Get("/api/admin/shiftover", [&](const httplib::Request&, httplib::Response& res) {
        // Shiftover 3 is there from the start, with the same status, date and fromApp as 12. Just
        // the id tells the two apart, so taking any draft of this app would send the list to the
        // wrong one.
        Json sessions = Json::array({session(3, "draft")});
        if (created > 0) sessions.push_back(session(12, "draft"));
        answer(res, {{"sessions", sessions}});
    });
    // File uploads have a handler for shiftover 12 alone; httplib answers an upload to 3 or 13
    // with 404, and the step would fail.
    server.http().Post("/api/admin/shiftover/12/files", [&](const httplib::Request& req, httplib::Response& res) {
        answer(res,
               {{"files", {{{"id", 1}, {"name", req.get_param_value("name")}, {"kind", "clients"}, {"rows", 1}}}}});
    });
    server.start();
    const auto connection = test::connection_to(server.address());
    shiftover::testing::StepWaits waits;

    // Without an id the step has to create the shiftover itself before it can send the file; the
    // test further down passes 7 and skips that part.
    const auto outcome = api::add_lists(connection, std::nullopt, {accounts}, waiting_out(waits));
    const auto* added = std::get_if<api::ListsAdded>(&outcome);
    // gtest evaluates the streamed message when the assertion fails, so std::get does not throw
    // here on the good path, where the outcome holds ListsAdded.
    ASSERT_NE(added, nullptr) << std::get<api::ListsFailed>(outcome).message;
    EXPECT_EQ(added->id, 12);
    EXPECT_EQ(requests(server, "POST", "/api/admin/shiftover"), 1u);
    EXPECT_EQ(requests(server, "POST", "/api/admin/shiftover/12/files"), 1u);
}

// A list file's answer is lost: the record says whether it arrived, and only a file it does
// not hold is sent again; a removal whose answer was lost is not made again once the record
// no longer holds the file.
TEST(StepRequests, AListFileOrARemovalWhoseAnswerWasLostIsNotMadeTwice) {
    shiftover::testing::Sandbox sandbox;
    const fs::path accounts = sandbox.file("Accounts.csv", "Account name\nAnn Smith\n");
    for (const bool arrived : {true, false}) {
        SCOPED_TRACE(arrived ? "stored before the answer was lost" : "lost before it was stored");
        test::LoopbackServer server;
        // Guards files, next_id and both counters, which the three handlers share across the
        // server's threads.
        std::mutex lock;
        Json files = Json::array({{{"id", 4}, {"name", "Accounts.csv"}, {"kind", "clients"}, {"rows", 9}}});
        // The new file gets id 5 in both arms: either the first POST stores it, or the first
        // stores nothing and the second does. That is why the removal below can name 5 without
        // looking it up.
        std::int64_t next_id = 5;
        int posts = 0;
        int deletes = 0;
        // Reads `files` by reference at the time of the call, so call it with `lock` held.
        const auto record = [&] { return Json{{"id", 7}, {"files", files}}; };
        server.http().Get("/api/admin/shiftover/7", [&](const httplib::Request&, httplib::Response& res) {
            std::lock_guard guard(lock);
            answer(res, record());
        });
        server.http().Post("/api/admin/shiftover/7/files", [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(lock);
            const bool first = posts++ == 0;
            // Everything is stored except a first upload that is meant to be lost on the way.
            // `first` is taken from the counter before it goes up, so exactly one request per arm
            // is the first.
            if (!first || arrived)
                files.push_back(
                    {{"id", next_id++}, {"name", req.get_param_value("name")}, {"kind", "clients"}, {"rows", 1}});
            if (first) return lose_answer(res);
            answer(res, record());
        });
        server.http().Delete(
            R"(/api/admin/shiftover/7/files/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard guard(lock);
                const std::int64_t id = std::stoll(req.matches[1]);
                const bool first = deletes++ == 0;
                const auto it = std::find_if(files.begin(), files.end(), [&](const Json& f) { return f["id"] == id; });
                // A removal repeated after it took effect would end here. A 404 is not a failure
                // that is waited out, so the step has to look at the record before it tries again.
                if (it == files.end()) return answer(res, {{"detail", "No such list file."}}, 404);
                if (first && !arrived) return lose_answer(res);  // lost before it was carried out
                // Erasing comes before the answer is lost, so the record no longer holds the file
                // when the step asks about it.
                files.erase(it);
                if (first) return lose_answer(res);
                answer(res, record());
            });
        server.start();
        const auto connection = test::connection_to(server.address());
        shiftover::testing::StepWaits waits;

        // The same name as a file the record already holds: only a new id counts as arrived.
        const auto outcome = api::add_lists(connection, 7, {accounts}, waiting_out(waits));
        const auto* added = std::get_if<api::ListsAdded>(&outcome);
        ASSERT_NE(added, nullptr) << std::get<api::ListsFailed>(outcome).message;
        EXPECT_EQ(requests(server, "POST", "/api/admin/shiftover/7/files"), arrived ? 1u : 2u);
        // Two files are right in both arms: the old one with id 4 and one new one. Three would
        // mean the upload was stored twice, one that the old file was mistaken for it.
        ASSERT_EQ(api::read_list_files(added->record).size(), 2u) << added->record.dump();

        const auto removed = api::remove_list_file(connection, 7, 5, waiting_out(waits));
        ASSERT_FALSE(api::error_of(removed)) << api::error_of(removed)->message;
        EXPECT_EQ(requests(server, "DELETE", "/api/admin/shiftover/7/files/5"), arrived ? 1u : 2u);
        const auto left = api::read_list_files(std::get<Json>(removed));
        ASSERT_EQ(left.size(), 1u);
        // The file left is the older one of the same name, which shows that the removal goes by
        // id.
        EXPECT_EQ(left.front().id, 4);
    }
}

// The listing is put whole again after each failure: it replaces what ZARVO holds.
TEST(StepRequests, TheListingIsPutWholeAgainAfterEachFailure) {
    test::LoopbackServer server;
    std::atomic<int> puts{0};
    server.http().Put("/api/admin/shiftover/7/app/listing", [&](const httplib::Request&, httplib::Response& res) {
        // The counter is compared before it goes up: puts 0 and 1 get 503, and the third is
        // accepted.
        if (puts++ < 2) return answer(res, {{"detail", "Restarting."}}, 503);
        answer(res, {{"tooBig", 0}});
    });
    server.start();
    const auto connection = test::connection_to(server.address());
    auto listing = std::make_shared<shiftover::drive::DriveListing>();
    for (unsigned i = 0; i < 300; ++i)
        listing->files.push_back({"Client " + std::to_string(i) + "/a.pdf", 10u + i, std::nullopt});
    shiftover::testing::StepWaits waits;

    const auto result = api::put_listing(connection, 7, listing, "TaxDome Drive (T:)", waiting_out(waits));
    ASSERT_FALSE(api::error_of(result)) << api::error_of(result)->message;
    const auto seen = server.seen();
    // Must be an ASSERT, since the lines below index seen[0] to seen[2].
    ASSERT_EQ(seen.size(), 3u);
    // With exceptions off, a body that does not parse gives a discarded value, so the next line
    // fails the test instead of a throw ending it.
    const Json first = Json::parse(seen[0].body, nullptr, false);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["files"].size(), 300u);
    // Comparing the bodies byte for byte shows that a repeat neither sends a remainder nor changes
    // the order of the files.
    EXPECT_EQ(seen[1].body, seen[0].body);
    EXPECT_EQ(seen[2].body, seen[0].body);
    EXPECT_EQ(waits.waits(), (std::vector<std::chrono::seconds>{std::chrono::seconds(1), std::chrono::seconds(2)}));
}

// Once the key is received, the shiftovers are read until ZARVO answers; the request that hands
// the code over is made once, whatever answers it.
TEST(StepRequests, ConnectingHandsTheCodeOverOnceAndWaitsForTheShiftovers) {
    const std::string code = "ABCDEFGHJKLMNP23";
    api::Reach reach;
    // Reaching the server is stubbed: any address gets a default way, so no ReachReport arises and
    // the test is about the requests alone.
    reach.find_way = [](const std::string&) -> std::variant<net::ReachWay, net::ReachReport> {
        return net::ReachWay{};
    };
    reach.working_client = [](const net::ReachWay& way) {
        return net::client_for_way(way, net::ClientProfile::Working);
    };
    reach.diagnosis_text = [](const net::ReachReport&) { return std::string("diagnosis"); };
    for (const int connect_status : {200, 503}) {
        SCOPED_TRACE("connect answered " + std::to_string(connect_status));
        test::LoopbackServer server;
        std::atomic<int> lists{0};
        server.http().Post("/api/shiftover-app/connect", [&](const httplib::Request&, httplib::Response& res) {
            // The same 503 that other steps wait out must end this one at once, with the server's
            // "detail" as the message.
            if (connect_status != 200) return answer(res, {{"detail", "Restarting."}}, connect_status);
            answer(res, {{"key", "k-1"}, {"firm", "Smith & Co"}, {"person", "Ann"}});
        });
        server.http().Get("/api/admin/shiftover", [&](const httplib::Request&, httplib::Response& res) {
            if (lists++ < 2) return answer(res, Json::object(), 503);
            answer(res, {{"sessions", Json::array()}});
        });
        server.start();
        shiftover::testing::StepWaits waits;

        const auto outcome = api::connect(server.address(), code, reach, "PC-1", waiting_out(waits));
        EXPECT_EQ(requests(server, "POST", "/api/shiftover-app/connect"), 1u);
        if (connect_status == 200) {
            ASSERT_TRUE(std::holds_alternative<api::Connected>(outcome))
                << std::get<api::ConnectFailed>(outcome).message;
            // Two reads are answered 503 and the third succeeds: three GETs with two waits between
            // them.
            EXPECT_EQ(requests(server, "GET", "/api/admin/shiftover"), 3u);
            EXPECT_EQ(waits.waits().size(), 2u);
        } else {
            ASSERT_TRUE(std::holds_alternative<api::ConnectFailed>(outcome));
            EXPECT_EQ(std::get<api::ConnectFailed>(outcome).message, "Restarting.");
            // No wait is recorded although the retry passed in allows waiting, so making the
            // request once is a rule of connecting and not of the settings given.
            EXPECT_TRUE(waits.waits().empty());
        }
    }
}
