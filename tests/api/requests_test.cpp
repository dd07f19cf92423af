// Requests as they reach a server on 127.0.0.1, through the program's own HTTP client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/documents.h"
#include "api/endpoints.h"
#include "api/listing.h"
#include "api/lists.h"
#include "api/preview.h"
#include "api/report.h"
#include "api/sending.h"
#include "api/upload_pace.h"
#include "loopback.h"
#include "net/http.h"
#include "platform/path_text.h"
#include "support/sandbox.h"

namespace api = shiftover::api;
namespace fs = std::filesystem;
using api::Json;

namespace {

// Wraps the shared sandbox so that tests can name files in UTF-8. write() returns the same path
// that path() gives for the name, so a test can create a file and hand its path straight to the
// client, or call path() alone to get the path of a file that was not created.
class Sandbox {
public:
    fs::path write(const std::string& name, const std::string& content) const {
        const fs::path file = path(name);
        shiftover::testing::write_file(file, content);
        return file;
    }
    // The name is converted from UTF-8 first because std::filesystem reads a plain std::string in
    // the platform's own narrow encoding, which on Windows need not be UTF-8, and "Müller" could
    // then become another name. An empty name gives the root with a trailing separator, a path
    // whose file name is empty, and one of the list tests relies on that.
    fs::path path(const std::string& name) const { return box_.root() / shiftover::platform::path_from_utf8(name); }

private:
    shiftover::testing::Sandbox box_;
};

// Returns void so that a handler can leave early with "return json_reply(...)". Passing {} as the
// value makes a JSON null, so such a reply has the four letters null as its body and is told apart
// by its status.
void json_reply(httplib::Response& res, const Json& value, int status = 200) {
    res.status = status;
    res.set_content(value.dump(), "application/json");
}

TEST(Requests, GetSendAndDeleteCarryTheKeyAndJson) {
    test::LoopbackServer server;
    server.http().Get("/api/admin/shiftover/7", [](const httplib::Request&, httplib::Response& res) {
        json_reply(res, {{"files", Json::array()}});
    });
    server.http().Put("/api/admin/shiftover/7/preview", [](const httplib::Request& req, httplib::Response& res) {
        json_reply(res, {{"echo", Json::parse(req.body)}});
    });
    server.http().Delete("/api/admin/shiftover/7/files/3", [](const httplib::Request&, httplib::Response& res) {
        json_reply(res, {{"files", Json::array()}});
    });
    server.start();
    const auto connection = test::connection_to(server.address(), "secret-key");

    ASSERT_FALSE(api::error_of(api::get_shiftover(connection, 7)));
    // The clients are given with b before a, while the body expected below has a first. The
    // comparison is with exact text, so it also fixes that keys are written in sorted order and
    // without spaces.
    const auto put = api::put_decisions(connection, 7, api::Decisions{{{"b", "new"}, {"a", "c1"}}, {{"f", "skip"}}});
    ASSERT_FALSE(api::error_of(put));
    ASSERT_FALSE(api::error_of(api::remove_list_file(connection, 7, 3)));

    const auto seen = server.seen();
    // This must be an ASSERT, as the lines below index seen[1] and seen[2] and would read past the
    // end if a request were missing. The indexes follow the order of the calls above: GET, PUT,
    // DELETE.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& s : seen) EXPECT_EQ(test::header(s, "authorization"), "Bearer secret-key") << s.path;
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(test::header(seen[1], "content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(seen[1].body, R"({"clients":{"a":"c1","b":"new"},"folders":{"f":"skip"}})");
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_EQ(seen[2].body, "") << "DELETE sends no body";
    EXPECT_EQ(test::header(seen[2], "content-type"), "");
}

TEST(Requests, ErrorsOfARealServer) {
    test::LoopbackServer server;
    server.http().Get("/api/admin/shiftover/1/preview", [](const httplib::Request&, httplib::Response& res) {
        json_reply(res, {{"detail", "The lists are still being read."}}, 409);
    });
    server.http().Get("/api/admin/shiftover/1/app/report",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    server.start();
    const auto connection = test::connection_to(server.address());

    // The text under "detail" in the 409 reply is expected to become the message as it stands,
    // with the status beside it. The 500 below has no body to take a reason from, so just its
    // status is checked, and the 404 comes from the server library, since no route was registered
    // for that path.
    EXPECT_EQ(*api::error_of(api::get_preview(connection, 1)), (api::ApiError{"The lists are still being read.", 409}));
    EXPECT_EQ(api::error_of(api::get_report(connection, 1))->status, 500);
    EXPECT_EQ(api::error_of(api::get_shiftover(connection, 1))->status, 404) << "a request the server does not know";
}

TEST(Requests, AProxyThatWantsALoginFailsAtOnceWithoutRetries) {
    // A proxy of the test's own that answers every request, tunnel or plain, with 407.
    test::RawServer proxy(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\n"
        "Content-Length: 0\r\n\r\n");
    const std::string host_port = proxy.address().substr(std::string("http://").size());
    const std::string with_login = "http://ann:secret@" + host_port;
    const std::string asked = "proxy " + host_port +
                              " asked for a login (407 Proxy Authentication Required) that this app cannot give";
    const std::string refused_login = "proxy " + host_port +
                                      " refused the login given in its address (407 Proxy Authentication Required)";
    // The target hosts end in .example, a name reserved so that it belongs to no real site. The
    // answer in each case can therefore come from the test's proxy alone. The expected description
    // differs by whether the proxy's address held a login: without one the proxy "asked", with one
    // it "refused".
    const struct {
        const char* what;
        std::string address;
        std::string proxy;
        std::string description;
    } cases[] = {
        {"plain HTTP: the request itself gets 407", "http://zarvo.example", proxy.address(), asked},
        {"HTTPS: the tunnel gets 407", "https://zarvo.example", proxy.address(), asked},
        {"a login written in the proxy's address", "https://zarvo.example", with_login, refused_login},
    };
    for (const auto& c : cases) {
        const auto connection = test::connection_through(c.address, c.proxy);
        std::atomic<int> attempts{0};
        std::vector<std::chrono::seconds> waits;
        // Stays false for the whole case, so a single attempt cannot be explained by a stopped
        // run. It has to come from how with_retries judges the error.
        const std::atomic<bool> stop{false};
        // The first callback counts each attempt and the last one records each wait that
        // with_retries announces. One attempt with no recorded wait shows that the 407 was given
        // back at once.
        const auto result = api::with_retries(
            [&] {
                ++attempts;
                return api::get_shiftover(connection, 1);
            },
            stop, [&](std::chrono::seconds wait) { waits.push_back(wait); });
        const api::ApiError* error = api::error_of(result);
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(error->message, api::proxy_login_message(c.description)) << c.what;
        EXPECT_EQ(error->status, 407) << c.what;
        EXPECT_EQ(error->kind, api::ErrorKind::proxy_login) << c.what;
        EXPECT_TRUE(
            error->message.starts_with("This computer's proxy did not let the request through: it wants a "
                                       "login that the Shiftover app could not give it."))
            << error->message;
        // Matters in the third case, where the proxy's address holds "ann:secret@". The expected
        // description is built from host_port, which was taken before the login was added.
        EXPECT_EQ(error->message.find("secret"), std::string::npos) << "the password is never shown";
        EXPECT_FALSE(api::is_transient_status(error->status));
        EXPECT_EQ(attempts.load(), 1) << c.what << ": a proxy that wants a login goes on asking";
        EXPECT_TRUE(waits.empty()) << c.what;
    }
}

TEST(Requests, ABodyCutMidWayCouldNotBeReached) {
    // The header promises 1000 bytes, but 10 follow, the text {"files":[ and nothing more. A
    // complete success line has arrived by then, so the test shows that a 200 alone does not make
    // a request succeed.
    test::RawServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"files\":[");
    const auto connection = test::connection_to(server.address());
    const auto result = api::get_shiftover(connection, 1);
    const api::ApiError* error = api::error_of(result);
    ASSERT_NE(error, nullptr);
    // Status 0 stands for a request without a usable reply, even though the server's status line
    // said 200. Callers that tell failures apart by status see a cut body in the same way as a
    // server that did not answer.
    EXPECT_EQ(error->status, 0);
    EXPECT_EQ(error->kind, api::ErrorKind::unreachable);
    const std::string head = "ZARVO at " + connection.address + " did not answer.";
    EXPECT_TRUE(error->message.starts_with(head)) << error->message;
    // The message has to be longer than the fixed head plus one separating space, so that
    // something follows it. The exact words come from the HTTP client, so the test does not pin
    // them.
    EXPECT_GT(error->message.size(), head.size() + 1) << "the client's description is in the parentheses";
}

TEST(Requests, NothingListeningCouldNotBeReached) {
    std::string address;
    {
        // Starting a server and letting it go at the end of the block yields a well-formed
        // loopback address whose port has just lost its listener. The address is copied out first,
        // because the server object no longer exists when the request is made.
        test::LoopbackServer closed;
        closed.start();
        address = closed.address();
    }
    const auto result = api::get(test::connection_to(address), "/api/admin/shiftover");
    ASSERT_TRUE(api::error_of(result));
    EXPECT_EQ(api::error_of(result)->status, 0);
    EXPECT_EQ(api::error_of(result)->kind, api::ErrorKind::unreachable) << "a refused connection: ZARVO is away";
    // This separates a refused connection from a reply that was lost after the request went out.
    // Both have status 0, but here the server cannot have acted on the request.
    EXPECT_FALSE(api::error_of(result)->request_sent) << "nothing went out";
    EXPECT_TRUE(api::error_of(result)->message.starts_with("ZARVO at " + address + " did not answer."))
        << api::error_of(result)->message;
}

TEST(Requests, AProxyThatIsAwayIsToldFromZarvoBeingAway) {
    std::string closed_address;
    {
        test::LoopbackServer closed;
        closed.start();
        closed_address = closed.address();
    }
    // The bare host and port are needed twice: to build the SOCKS address with its own scheme, and
    // as the value expected in error->proxy, which leaves the scheme out for the HTTP and the
    // SOCKS proxy alike.
    const std::string proxy_host_port = closed_address.substr(std::string("http://").size());
    const struct {
        const char* what;
        std::string address;
        std::string proxy;
        api::ErrorKind kind;
    } cases[] = {
        {"plain HTTP through a proxy that is away", "http://zarvo.example", closed_address, api::ErrorKind::proxy},
        {"HTTPS through a proxy that is away", "https://zarvo.example", closed_address, api::ErrorKind::proxy},
        {"a SOCKS proxy that is away", "https://zarvo.example", "socks5h://" + proxy_host_port, api::ErrorKind::proxy},
    };
    for (const auto& c : cases) {
        const auto result = api::get(test::connection_through(c.address, c.proxy), "/api/version");
        const api::ApiError* error = api::error_of(result);
        ASSERT_NE(error, nullptr) << c.what;
        // The kind has to be proxy and not unreachable, although in both situations the connection
        // itself is refused. Otherwise the user would be told that ZARVO is away when the request
        // had not got past the proxy.
        EXPECT_EQ(error->kind, c.kind) << c.what << ": " << error->message;
        EXPECT_EQ(error->proxy, proxy_host_port) << c.what;
        EXPECT_TRUE(error->message.starts_with("The proxy " + proxy_host_port + " did not pass the request on"))
            << error->message;
        EXPECT_TRUE(api::is_outage(*error)) << c.what << ": a proxy that restarts is waited out";
    }
}

// A small shiftover server for the lists: creates shiftover 41, keeps the files it receives.
struct ListsServer {
    test::LoopbackServer server;
    // Guards received, which the server's handlers fill and read on the server's own threads. It
    // is a plain std::mutex, so a thread that holds it must not call record(), which locks it
    // again.
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> received;  // name, bytes
    // Both switches are atomic because the constructor has already started the server when a test
    // sets them, and the handlers read them on another thread. They must be set before the
    // client's first request to have an effect.
    std::atomic<bool> refuse_create{false};
    std::atomic<bool> create_without_id{false};

    // Builds the shiftover as the server would show it after the files received so far. Ids are
    // positions counted from 1, so the first upload gets id 1. The kind is decided by the name
    // alone: "Accounts.csv" becomes "clients" and "Jobs.xlsx" becomes "other".
    Json record() {
        Json files = Json::array();
        std::lock_guard guard(lock);
        for (std::size_t i = 0; i < received.size(); ++i)
            files.push_back({{"id", i + 1},
                             {"name", received[i].first},
                             {"kind", received[i].first.starts_with("Accounts") ? "clients" : "other"},
                             {"rows", 1}});
        return Json{{"id", 41}, {"files", files}};
    }

    ListsServer() {
        server.http().Post("/api/admin/shiftover", [this](const httplib::Request& req, httplib::Response& res) {
            if (refuse_create) return json_reply(res, {{"detail", "Shiftovers are off for this firm."}}, 403);
            // The last argument of parse turns exceptions off, so a malformed body gives a
            // discarded value instead of throwing out of the handler.
            if (Json::parse(req.body, nullptr, false) != Json{{"source", "taxdome"}}) return json_reply(res, {}, 400);
            // With create_without_id the reply still has status 200 and an "id", but the id is the
            // text "41" and not a number. The client is expected to treat this as no shiftover
            // having been started.
            json_reply(res, create_without_id ? Json{{"id", "41"}} : Json{{"id", 41}});
        });
        server.http().Post(R"(/api/admin/shiftover/41/files)",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               // Checks that the size declared in the query matches the bytes that
                               // arrived. For "name\nAnn\n" that is size=9. A mismatch answers 400
                               // and stores nothing, so a wrong size shows up as a failed upload
                               // in the tests.
                               if (req.get_param_value("size") != std::to_string(req.body.size()))
                                   return json_reply(res, {}, 400);
                               {
                                   // The inner block ends the guard before record() is called.
                                   // Without it record() would try to lock the same mutex on the
                                   // same thread, and the upload would hang.
                                   std::lock_guard guard(lock);
                                   received.emplace_back(req.get_param_value("name"), req.body);
                               }
                               json_reply(res, record());
                           });
        server.http().Get("/api/admin/shiftover/41",
                          [this](const httplib::Request&, httplib::Response& res) { json_reply(res, record()); });
        // The routes are in place before the server starts, so no request can meet a half-built
        // server. Tests that use this struct must not call start() again.
        server.start();
    }
};

TEST(Lists, ThreeFilesWhereTheSecondCannotBeRead) {
    ListsServer zarvo;
    Sandbox sandbox;
    const auto first = sandbox.write("Accounts.csv", "name\nAnn\n");
    const auto missing = sandbox.path("Contacts.csv");
    // The length is given because the content has a zero byte in it. Without the 6, std::string
    // would stop at that byte and hold 4 bytes, and the test would no longer show that binary
    // content survives.
    const auto third = sandbox.write("Jobs.xlsx", std::string("PK\x03\x04\x00\xff", 6));
    const auto connection = test::connection_to(zarvo.server.address());

    // Without an id, add_lists first creates a shiftover and then sends the files in order. The
    // unreadable file stands in the middle, so the arrival of the third shows that one failure
    // does not end the loop.
    const auto outcome = api::add_lists(connection, std::nullopt, {first, missing, third});

    const auto* failed = std::get_if<api::ListsFailed>(&outcome);
    ASSERT_NE(failed, nullptr);
    // The name appears twice because add_lists puts the file's name before each reason, and the
    // reason for a file that cannot be read begins with the name as well.
    EXPECT_EQ(failed->message, "Contacts.csv: Contacts.csv could not be read: No such file or directory");
    EXPECT_EQ(failed->id, 41) << "the shiftover this task created is not lost";
    ASSERT_TRUE(failed->record.has_value());
    // The record counts two files although the outcome is a failure. The missing one left no trace
    // on the server, so the third file has id 2 there and not 3.
    EXPECT_EQ(api::read_list_files(*failed->record).size(), 2u) << "the files that arrived can be shown";
    ASSERT_EQ(zarvo.received.size(), 2u);
    EXPECT_EQ(zarvo.received[0], (std::pair<std::string, std::string>{"Accounts.csv", "name\nAnn\n"}));
    EXPECT_EQ(zarvo.received[1].second, std::string("PK\x03\x04\x00\xff", 6)) << "bytes arrive unchanged";
}

TEST(Lists, NamesAreEncodedAndTheExistingShiftoverIsUsed) {
    ListsServer zarvo;
    Sandbox sandbox;
    const auto file = sandbox.write("Accounts (archived) Müller.xlsx", "x");
    const auto connection = test::connection_to(zarvo.server.address(), "k");

    const auto outcome = api::add_lists(connection, 41, {file});
    const auto* added = std::get_if<api::ListsAdded>(&outcome);
    // The text after << is evaluated just when the assertion fails, and the outcome then holds
    // ListsFailed, so std::get does not throw.
    ASSERT_NE(added, nullptr) << std::get<api::ListsFailed>(outcome).message;
    EXPECT_EQ(added->id, 41);
    EXPECT_TRUE(api::has_accounts_list(api::read_list_files(added->record)));

    const auto seen = zarvo.server.seen();
    ASSERT_EQ(seen.size(), 1u) << "no second shiftover is created";
    // Spaces, parentheses and non-ASCII letters are all percent-encoded byte by byte: a space is
    // %20, and ü is the two UTF-8 bytes C3 BC. The size is 1 for the single byte "x". The last
    // check of this test sees the name come out unchanged after the server has decoded it.
    EXPECT_EQ(seen[0].query_name, "name=Accounts%20%28archived%29%20M%C3%BCller.xlsx&size=1");
    EXPECT_EQ(test::header(seen[0], "content-type"), "application/octet-stream");
    EXPECT_EQ(test::header(seen[0], "content-length"), "1");
    EXPECT_EQ(test::header(seen[0], "authorization"), "Bearer k");
    EXPECT_EQ(zarvo.received.at(0).first, "Accounts (archived) Müller.xlsx");
}

TEST(Lists, NoFileArrivedReadsTheRecord) {
    ListsServer zarvo;
    Sandbox sandbox;
    const auto connection = test::connection_to(zarvo.server.address());
    // The second path is the sandbox's root with a trailing separator, so it exists but is a
    // directory and has no file name. Both entries fail before anything is uploaded.
    const auto outcome = api::add_lists(connection, 41, {sandbox.path("gone.csv"), sandbox.path("")});
    const auto* failed = std::get_if<api::ListsFailed>(&outcome);
    ASSERT_NE(failed, nullptr);
    // The reasons are the system's: what it says when asked for each one's size.
    const auto reason = [](const fs::path& path) {
        std::error_code ec;
        (void)fs::file_size(path, ec);
        return ec.message();
    };
    // The reasons are joined with a line break, one for each file. The second name is empty, so
    // its line begins with ":" followed by two spaces, one after the colon and one before "could".
    EXPECT_EQ(failed->message, "gone.csv: gone.csv could not be read: " + reason(sandbox.path("gone.csv")) +
                                   "\n:  could not be read: " + reason(sandbox.path("")))
        << "a path without a file name: the name is empty";
    EXPECT_TRUE(failed->record.has_value()) << "read with GET, as no upload answered";
    EXPECT_EQ(zarvo.server.seen().back().method, "GET");
}

TEST(Lists, CreationFailuresSendNoFile) {
    Sandbox sandbox;
    const auto file = sandbox.write("Accounts.csv", "x");
    {
        // Each block has a server of its own, so the switch set in one and the files received in
        // it cannot reach the other.
        ListsServer zarvo;
        zarvo.refuse_create = true;
        const auto outcome = api::add_lists(test::connection_to(zarvo.server.address()), std::nullopt, {file});
        const auto& failed = std::get<api::ListsFailed>(outcome);
        EXPECT_EQ(failed.message, "Shiftovers are off for this firm.");
        EXPECT_FALSE(failed.id.has_value());
        EXPECT_TRUE(zarvo.received.empty());
    }
    {
        ListsServer zarvo;
        zarvo.create_without_id = true;
        const auto outcome = api::add_lists(test::connection_to(zarvo.server.address()), std::nullopt, {file});
        // Here the reply was a success with an id of the wrong type, so there is no "detail" to
        // show and a fixed message is used. No upload may follow, as there is no id to build its
        // path from.
        EXPECT_EQ(std::get<api::ListsFailed>(outcome).message, "ZARVO did not start a shiftover.");
        EXPECT_TRUE(zarvo.received.empty());
    }
}

TEST(Requests, ListingIsStreamedAsJson) {
    test::LoopbackServer server;
    std::string body;
    server.http().Put(
        "/api/admin/shiftover/5/app/listing", [&body](const httplib::Request& req, httplib::Response& res) {
            body = req.body;
            json_reply(res, {{"refusedTypes", {{{"type", "exe"}, {"files", 1}}}}, {"tooBig", 0}, {"maxFileMb", 100}});
        });
    server.start();
    auto listing = std::make_shared<shiftover::drive::DriveListing>();
    // One file has a modification time and the other has none, yet the body expected below gives
    // just path and size for both. The listing does not carry the time at all.
    listing->files = {{"Ann/Private/tax 2023.pdf", 1200, 1700000000000}, {"Bob/ä.exe", 5, std::nullopt}};
    const auto answer = api::put_listing(test::connection_to(server.address()), 5, listing,
                                         api::listing_name("/home/ann/TaxDome Drive"));
    ASSERT_FALSE(api::error_of(answer)) << api::error_of(answer)->message;
    // Both sides are parsed before they are compared, so the order of keys and the spacing do not
    // matter here. The name is the last folder of the given path with the full path after it in
    // parentheses.
    EXPECT_EQ(Json::parse(body),
              Json::parse(R"J({"files":[{"path":"Ann/Private/tax 2023.pdf","size":1200},{"path":"Bob/ä.exe","size":5}],
                             "name":"TaxDome Drive (/home/ann/TaxDome Drive)"})J"));
    EXPECT_EQ(test::header(server.seen().at(0), "content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(std::get<api::ListingAnswer>(answer), (api::ListingAnswer{{{"exe", 1}}, 0, 100}))
        << "the answer comes back read";
}

TEST(Requests, DocumentChecksAndUpload) {
    test::LoopbackServer server;
    server.http().Post("/api/admin/shiftover/9/app/check", [](const httplib::Request&, httplib::Response& res) {
        json_reply(res,
                   {{"files", {{{"path", "a b/ä.pdf"}, {"state", "need"}, {"client", "C-1"}, {"clientName", "Ann"}}}}});
    });
    std::string uploaded;
    server.http().Post("/api/admin/shiftover/9/app/file",
                       [&uploaded](const httplib::Request& req, httplib::Response& res) {
                           uploaded = req.body;
                           json_reply(res, {{"state", "stored"}, {"changed", true}, {"folder", "From TaxDome"}});
                       });
    server.start();
    const auto connection = test::connection_to(server.address());
    Sandbox sandbox;
    // The file on disk is called "copy" while the listed path is "a b/ä.pdf". The path sent to the
    // server therefore has to come from the listed file and not from the file that was opened. The
    // content is 14 bytes long, which is the size given to the upload.
    const auto copy = sandbox.write("copy", "document bytes");
    const shiftover::drive::ListedFile file{"a b/ä.pdf", 14, 1700000000123};
    const shiftover::drive::ListedFile undated{"x.pdf", 1, std::nullopt};
    // Has the length of a SHA-256 in hex, 64 digits. It need not match the content, because this
    // server does not compare the two.
    const std::string sha = std::string(64, 'a');

    const auto check = api::check_files(connection, 9, api::single_check_body(file, sha));
    ASSERT_FALSE(api::error_of(check));
    const auto items = api::read_check_items(std::get<Json>(check));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].state, api::AnswerState::need);
    EXPECT_EQ(items[0].client, "C-1 Ann");

    auto opened = std::make_unique<shiftover::platform::InputFile>();
    ASSERT_FALSE(opened->open(copy));
    // Ownership of the opened file passes to the upload, so opened is empty afterwards and cannot
    // be used for a second try.
    const auto upload = api::upload_document(connection, 9, file, 14, sha, std::move(opened));
    ASSERT_FALSE(api::error_of(upload)) << api::error_of(upload)->message;
    const auto stored = api::read_file_answer(std::get<Json>(upload));
    EXPECT_EQ(stored.state, api::AnswerState::stored);
    EXPECT_TRUE(stored.changed);
    EXPECT_EQ(uploaded, "document bytes");

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(Json::parse(seen[0].body),
              Json::parse(R"({"files":[{"path":"a b/ä.pdf","sha256":")" + sha + R"(","mtime":1700000000123}]})"));
    // The slash in the path is encoded as %2F and ä as its two bytes C3 A4. The times are whole
    // milliseconds and appear unchanged in both the check and the upload.
    EXPECT_EQ(seen[1].query_name, "path=a%20b%2F%C3%A4.pdf&size=14&sha256=" + sha + "&mtime=1700000000123");

    // A missing time is treated differently by the two forms: the batch check writes "mtime":null,
    // while the upload address below leaves the parameter out. The batch form also sends no hash,
    // unlike the check of a single file above.
    EXPECT_EQ(api::json_body(api::batch_check_body(std::vector<shiftover::drive::ListedFile>{file, undated})),
              R"({"files":[{"mtime":1700000000123,"path":"a b/ä.pdf"},{"mtime":null,"path":"x.pdf"}]})");
    EXPECT_EQ(api::endpoints::document_upload("https://z", 9, "x.pdf", 1, sha, std::nullopt),
              "https://z/api/admin/shiftover/9/app/file?path=x.pdf&size=1&sha256=" + sha);
}

TEST(Requests, AFileShorterThanDeclaredFailsInsteadOfSendingLess) {
    test::LoopbackServer server;
    std::atomic<int> stored{0};
    server.http().Post("/upload", [&stored](const httplib::Request&, httplib::Response& res) {
        ++stored;
        json_reply(res, {{"state", "stored"}});
    });
    server.start();
    Sandbox sandbox;
    auto opened = std::make_unique<shiftover::platform::InputFile>();
    ASSERT_FALSE(opened->open(sandbox.write("short", "abc")));
    // The file holds 3 bytes, but 10 are declared. Once the length has been announced the request
    // cannot be completed, so the client has to break it off. The handler then does not run, which
    // the count of 0 at the end shows.
    const auto result = api::upload(test::connection_to(server.address()), server.address() + "/upload",
                                    std::move(opened), 10);
    const api::ApiError* error = api::error_of(result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->status, 0) << "worth trying again";
    EXPECT_EQ(error->message,
              "The file could not be read while it was being sent (the file became shorter while it was being sent).");
    EXPECT_EQ(stored, 0);
}

// A pace whose clock moves only as its takers wait.
struct FakePaceClock {
    std::atomic<std::int64_t> nanoseconds{0};
    // The functions returned here keep a pointer to this clock, so the clock must outlive each
    // pace built from them. Sleeping adds exactly the requested time to the counter and returns at
    // once, so a test can read the total wait from nanoseconds without spending it.
    api::PaceEnvironment environment() {
        api::PaceEnvironment env;
        env.now = [this] { return api::UploadClock::time_point(std::chrono::nanoseconds(nanoseconds.load())); };
        env.sleep = [this](std::chrono::nanoseconds wait) { nanoseconds += wait.count(); };
        env.local_time = [] { return api::LocalTime{3, 11, 0}; };  // a Wednesday morning
        return env;
    }
};

TEST(Requests, APacedUploadTakesItsBytesFromThePaceAndRecordsItsRoundTrip) {
    test::LoopbackServer server;
    std::string received;
    server.http().Post("/upload", [&received](const httplib::Request& req, httplib::Response& res) {
        received = req.body;
        json_reply(res, {{"state", "stored"}});
    });
    server.start();
    Sandbox sandbox;
    const std::string bytes(200'000, 'p');
    const auto path = sandbox.write("paced", bytes);

    FakePaceClock clock;
    api::UploadPace pace({api::SpeedMode::at_most, 1.0, false}, clock.environment());
    // This is the run's stop flag, and false means that the run goes on. The second upload below
    // passes the same kind of flag with true to end the run.
    const std::atomic<bool> running{false};
    auto opened = std::make_unique<shiftover::platform::InputFile>();
    ASSERT_FALSE(opened->open(path));
    const auto result = api::upload(test::connection_to(server.address()), server.address() + "/upload",
                                    std::move(opened), bytes.size(), api::UploadPacing{&pace, &running});
    ASSERT_FALSE(api::error_of(result)) << api::error_of(result)->message;
    EXPECT_EQ(received, bytes);
    // The body waited for the limit: 1 Mbit/s carries it in 1.6 s, less what the bucket held.
    const double waited = static_cast<double>(clock.nanoseconds.load()) / 1e9;
    // At 1 Mbit/s, or 125,000 bytes a second, the 6,250 bytes taken off are the 0.05 s that could
    // go out at once. The least wait is therefore (200,000 - 6,250) / 125,000 = 1.55 s. It is a
    // lower bound, as the pace may well wait longer.
    EXPECT_GE(waited, (200'000.0 - 6'250.0) / api::bytes_per_second_of_mbit(1.0));
    // The upload's answer is timed from its last byte, which tells of its own body's tail as
    // much as of the line: alone it tells no queue.
    EXPECT_FALSE(pace.view().queueing_delay.has_value());

    // A run that stops while the body waits for the limit ends the upload.
    const std::atomic<bool> stopped{true};
    // Cleared so that the check at the end can tell that the second body did not arrive. The file
    // has to be opened again as well, since the first upload took the earlier one over.
    received.clear();
    opened = std::make_unique<shiftover::platform::InputFile>();
    ASSERT_FALSE(opened->open(path));
    const auto paused = api::upload(test::connection_to(server.address()), server.address() + "/upload",
                                    std::move(opened), bytes.size(), api::UploadPacing{&pace, &stopped});
    ASSERT_NE(api::error_of(paused), nullptr);
    EXPECT_EQ(api::error_of(paused)->message, api::upload_stopped_message);
    EXPECT_TRUE(received.empty());
}

TEST(Requests, TheWatchOfARequestSeesItsBodySentOnceAndTcpRoundTripsThatAreTimes) {
    test::LoopbackServer server;
    server.http().Post("/upload", [](const httplib::Request&, httplib::Response& res) {
        json_reply(res, {{"state", "stored"}});
    });
    server.start();
    const std::size_t size = 8 * 1024 * 1024;
    // The count is shared, not copied, so it stays right even if the reader function is copied on
    // its way to the client. A copy with its own count would offer the whole body again.
    auto remaining = std::make_shared<std::size_t>(size);
    auto body = std::make_shared<shiftover::net::BodyStream>();
    body->length = size;
    // Hands out at most what the buffer holds and at most what is left, and returns 0 once all 8
    // MiB are given. The size set in length must equal the total handed out here.
    body->read = [remaining](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
        const std::size_t n = std::min(capacity, *remaining);
        std::fill(buffer, buffer + n, 'w');
        *remaining -= n;
        return n;
    };
    shiftover::net::HttpRequest request;
    request.method = "POST";
    request.url = server.address() + "/upload";
    request.stream = body;
    int sent = 0;
    std::vector<std::chrono::microseconds> round_trips;
    request.watch = std::make_shared<shiftover::net::RequestWatch>();
    // The callbacks write to locals by reference, so sent and round_trips must live until
    // perform() has returned. The body is large enough to need many reads, which is what gives the
    // check for exactly one call its worth.
    request.watch->body_sent = [&] { ++sent; };
    request.watch->tcp_round_trip = [&](std::chrono::microseconds rtt) { round_trips.push_back(rtt); };
    const auto outcome = test::connection_to(server.address()).client->perform(request);
    ASSERT_TRUE(outcome.reply) << outcome.error;
    EXPECT_EQ(sent, 1);
    // Where the system gives TCP's own measure (tested strictly where it must), it is a time.
    for (const auto rtt : round_trips) {
        EXPECT_GT(rtt.count(), 0);
        EXPECT_LT(rtt, std::chrono::seconds(10));
    }
}

// A connection that is watched tells the round trip of each small request answered on it,
// the server's own time included, and not of large or streamed bodies, whose time is their
// bytes'; a request that brings a watch of its own is told there instead.
TEST(Requests, AWatchedConnectionTellsTheRoundTripsOfItsSmallRequests) {
    test::LoopbackServer server;
    server.http().Post("/api/admin/shiftover/3/app/check", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        json_reply(res, {{"files", Json::array()}});
    });
    server.http().Get("/api/admin/shiftover",
                      [](const httplib::Request&, httplib::Response& res) { json_reply(res, Json::array()); });
    server.start();
    auto connection = test::connection_to(server.address());
    std::vector<std::chrono::microseconds> heard;
    // The callback stays on the connection for the rest of the test, so heard collects from each
    // call below. The sizes checked along the way, 2 each time, show which calls added nothing.
    connection.answered = [&](std::chrono::microseconds took) { heard.push_back(took); };

    ASSERT_FALSE(api::error_of(api::get(connection, "/api/admin/shiftover")));
    ASSERT_FALSE(api::error_of(api::check_files(connection, 3, Json{{"files", Json::array()}})));
    ASSERT_EQ(heard.size(), 2u);
    // libcurl stamps a transfer's moments from a clock it reads a few times a step: the
    // server's 30 ms show, give or take a few, against well under one on loopback.
    EXPECT_GE(heard[1], std::chrono::milliseconds(15)) << "the server's time is in the round trip";
    EXPECT_LT(heard[1], std::chrono::seconds(10));

    Json large = {{"files", Json::array()}};
    // Gives a body of nearly 57,000 bytes, far from the small check above. The server still sleeps
    // its 30 ms, so a wrongly reported time would have shown up as a third entry.
    for (int i = 0; i < 2000; ++i) large["files"].push_back({{"path", "Client " + std::to_string(i) + "/a.pdf"}});
    ASSERT_FALSE(api::error_of(api::check_files(connection, 3, large)));
    EXPECT_EQ(heard.size(), 2u) << "a large body is no round trip of the line";

    std::optional<std::chrono::microseconds> own;
    auto watch = std::make_shared<shiftover::net::RequestWatch>();
    watch->answered = [&](std::chrono::microseconds took) { own = took; };
    ASSERT_FALSE(api::error_of(api::check_files(connection, 3, Json{{"files", Json::array()}}, watch)));
    ASSERT_TRUE(own.has_value());
    EXPECT_GE(*own, std::chrono::milliseconds(15));
    EXPECT_EQ(heard.size(), 2u) << "told once, to the request's own watch";
}

// A proxy's or a portal's page in place of ZARVO's answer, with success: the step fails with a
// clear message, once, instead of showing an empty preview or a check that finds everything.
TEST(Requests, AnAnswerThatIsNotAnObjectFailsTheStep) {
    test::LoopbackServer server;
    std::atomic<int> asked{0};
    // One handler serves all four routes, so asked counts the requests of the whole test. It sets
    // no status and the reply goes out as a 200: the body alone tells that this is not ZARVO's
    // answer.
    const auto web_page = [&asked](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content("<!doctype html><title>Sign in to the network</title>", "text/html");
    };
    server.http().Get("/api/admin/shiftover/4/preview", web_page);
    server.http().Put("/api/admin/shiftover/4/preview", web_page);
    server.http().Get("/api/admin/shiftover/4/app/report", web_page);
    server.http().Post("/api/admin/shiftover/4/app/finish", web_page);
    server.start();
    const auto connection = test::connection_to(server.address());
    api::StepRetry retry;
    // Allows the steps to wait and try again. Without it, a count of one request for each step
    // would prove nothing about how unreadable answers are treated.
    retry.wait_out = true;
    // Both requests are made while the list is built, the GET before the PUT, and the loop then
    // looks at the two finished results.
    for (const auto& result : {api::get_preview(connection, 4, retry), api::put_decisions(connection, 4, {}, retry)}) {
        ASSERT_TRUE(api::error_of(result));
        EXPECT_EQ(api::error_of(result)->kind, api::ErrorKind::unreadable);
    }
    const auto check = api::get_report(connection, 4, retry);
    ASSERT_TRUE(api::error_of(check));
    EXPECT_EQ(api::error_of(check)->message,
              "ZARVO's answer to the check could not be read. Try again in a few minutes; if it continues, contact "
              "Tallowick Support (support@tallowick.com).");
    const auto finish = api::finish_shiftover(connection, 4, false, retry);
    ASSERT_TRUE(api::error_of(finish));
    EXPECT_EQ(api::error_of(finish)->kind, api::ErrorKind::unreadable);
    // Four stands for the preview read, the decisions, the report and the finish. A single repeat
    // of any of them would make it five.
    EXPECT_EQ(asked.load(), 4) << "each request made once, never tried again by itself";
}

TEST(Requests, ImportAndFinishBodies) {
    test::LoopbackServer server;
    server.http().Post("/api/admin/shiftover/3/import",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.http().Post("/api/admin/shiftover/3/app/finish", [](const httplib::Request&, httplib::Response& res) {
        json_reply(res, {{"here", 3}, {"total", 3}});
    });
    server.start();
    const auto connection = test::connection_to(server.address());
    const auto imported = api::import_clients(connection, 3);
    ASSERT_FALSE(api::error_of(imported));
    // A 204 has no body, and parsing an empty text as JSON would fail. The client therefore has to
    // give null for it and not the unreadable error that a web page causes.
    EXPECT_TRUE(std::get<Json>(imported).is_null()) << "no body is success with null";
    ASSERT_FALSE(api::error_of(api::finish_shiftover(connection, 3, true)));
    const auto seen = server.seen();
    // The import has nothing to tell the server but still sends an empty JSON object. The finish
    // below turns its last argument, true, into the value of acceptRefused.
    EXPECT_EQ(seen.at(0).body, "{}");
    EXPECT_EQ(seen.at(1).body, R"({"acceptRefused":true})");
}

}  // namespace
