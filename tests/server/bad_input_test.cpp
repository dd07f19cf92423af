// Bad input of every kind gets a 4xx with a "detail", stores nothing half-way
// and touches nothing outside the data folder.
#include "server_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each test starts its own server process on a sandbox folder, gets a key by redeeming a code, and
// sends requests that must be refused. Ordinary requests go through Api and most replies end in
// expect_refused. Requests Api does not suit, such as a declared length far beyond the bytes sent,
// are written to a socket by hand. After the refusals the tests read the server's state back,
// through the API or from the data folder, to show that nothing changed.
struct Fixture {
    Sandbox box;
    // Members are initialised in the order they are declared, and each builds on earlier ones:
    // data needs box, server needs data, api needs the port and code, id needs api. Reordering
    // them would use members before they exist. Destruction runs backwards, so the server goes
    // before its sandbox.
    fs::path data = box.root / "data";
    ServerProcess server{data, {"--demo"}};
    Api api{server.port, connect_with(server.port, server.code)};
    // A reply without an id makes the conversion from JSON throw, so the test stops here instead
    // of going on with a wrong path.
    std::int64_t id = api.post("/api/admin/shiftover", json{{"source", "taxdome"}}).body["id"];
    std::string base() const { return "/api/admin/shiftover/" + std::to_string(id); }
};

void expect_refused(const Reply &r, int status, const std::string &what) {
    EXPECT_EQ(r.status, status) << what << ": " << r.raw;
    // The tests before the lookup matter: indexing a const JSON object by a key it lacks is not
    // allowed. EXPECT rather than ASSERT lets the loops that call this go on to their next case.
    EXPECT_TRUE(r.body.is_object() && r.body.contains("detail") && r.body["detail"].is_string())
        << what << ": " << r.raw;
}

// Sends a raw request head (and optional body) and returns the status line's code.
int raw_status(int port, const std::string &request) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the server waits for a body that never comes, recv gives up after ten seconds and the
    // function returns 0 instead of hanging.
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        // -1 means no connection and 0 means no usable answer. Neither is an HTTP status, so a
        // comparison with an expected code fails on both.
        return -1;
    }
    // The server may close the connection early; without MSG_NOSIGNAL a write to it could raise
    // SIGPIPE and end the whole test program.
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[256] = {0};
    ssize_t n = recv(s, buf, sizeof buf - 1, 0);
    close(s);
    // "HTTP/1.1 413" is 12 bytes: nine up to and including the space, then the three digits read
    // from offset 9. A closed connection (0) or a timeout (-1) also lands here.
    if (n < 12) return 0;
    return std::stoi(std::string(buf + 9, 3));
}

}  // namespace

TEST(BadInput, KeysAndUnknownRequests) {
    Fixture f;
    expect_refused(Api(f.server.port).get("/api/admin/shiftover"), 401, "no key");
    expect_refused(Api(f.server.port, "zk1.0000000000000000." + std::string(64, '0')).get("/api/admin/shiftover"), 401,
                   "made-up key");
    std::string key = f.api.key();
    // The replacement always differs from the old character: a final 'a' becomes 'b', anything
    // else becomes 'a'.
    key.back() = key.back() == 'a' ? 'b' : 'a';
    expect_refused(Api(f.server.port, key).get("/api/admin/shiftover"), 401, "key with one character changed");
    expect_refused(Api(f.server.port).get("/api/version/extra"), 404, "unknown path");
    // Asked with a valid key, so the 404 speaks of the path and not of the key.
    expect_refused(f.api.get("/api/admin/nothing"), 404, "unknown admin path");
    EXPECT_EQ(Api(f.server.port).get("/api/version").status, 200);

    const std::vector<std::pair<std::string, json>> codes{
        {"unknown code", json{{"code", "ABCD-EFGH-JKLM-NPQ2"}}},
        {"not a code", json{{"code", "1234-5678-9012-3456"}}},
        {"code of wrong type", json{{"code", 1234}}},
        {"no code", json::object()},
    };
    for (const auto &[what, body] : codes) {
        Reply r = Api(f.server.port).post("/api/shiftover-app/connect", body);
        // Either status is accepted. The next call passes the reply's own status back in, so it
        // adds only the check of "detail".
        EXPECT_TRUE(r.status == 400 || r.status == 403) << what;
        expect_refused(r, r.status, what);
    }

    // The Shiftover page needs the token printed at start.
    auto page_path = f.server.page_link.substr(f.server.page_link.find("/settings"));
    EXPECT_EQ(Api(f.server.port).get("/settings/shiftover").status, 401);
    EXPECT_EQ(Api(f.server.port).get("/settings/shiftover?token=wrong").status, 401);
    // page_path is the printed link from "/settings" on, so it still carries the token.
    Reply page = Api(f.server.port).get(page_path);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.raw.find("Copy both"), std::string::npos);
    auto at = page.raw.find("id=\"code\">");
    ASSERT_NE(at, std::string::npos);
    // The marker id="code"> is 10 characters long, and a code is 19: four groups of four and three
    // hyphens.
    std::string code = page.raw.substr(at + 10, 19);
    EXPECT_NE(page.raw.find("http://127.0.0.1:" + std::to_string(f.server.port) + " " + code), std::string::npos);
    // Redeeming the code shows that the page issued a working one, not just text of the right
    // shape.
    EXPECT_FALSE(connect_with(f.server.port, code).empty());
    // The clients page the app links to opens without the token in the demo, as the app
    // opens it; the page that issues codes does not.
    Reply clients = Api(f.server.port).get("/dev-tools");
    EXPECT_EQ(clients.status, 200);
    EXPECT_NE(clients.raw.find("Walter Ashgrove"), std::string::npos);
}

TEST(BadInput, OutsideTheDemoTheClientsPageNeedsTheToken) {
    Sandbox box;
    // Started without "--demo", which is what makes the clients page ask for the token here.
    ServerProcess server(box.root / "data");
    EXPECT_EQ(Api(server.port).get("/dev-tools").status, 401);
    EXPECT_EQ(Api(server.port).get("/dev-tools?token=wrong").status, 401);
    const std::string page_path = server.page_link.substr(server.page_link.find("/settings"));
    // The text keeps its "token=" prefix, so it can follow the "?" directly. The token printed for
    // the settings page opens this page too.
    const std::string token = page_path.substr(page_path.find("token="));
    EXPECT_EQ(Api(server.port).get("/dev-tools?" + token).status, 200);
}

TEST(BadInput, ShiftoverIdsOfOthersAndUnknownOnes) {
    Fixture f;
    // Another firm's key cannot see or change this firm's shiftover.
    std::string other_code = run_tool({"issue-code", "--data", f.data.string(), "--firm", "Other Firm LLC"});
    // The tool ends its output with a newline; the first 19 characters are the code alone.
    Api other(f.server.port, connect_with(f.server.port, other_code.substr(0, 19)));
    for (const std::string &path : std::vector<std::string>{f.base(), f.base() + "/preview", f.base() + "/app/report"})
        expect_refused(other.get(path), 404, path);
    // The answer is 404, the same as for an id that does not exist, so another firm cannot tell
    // that this shiftover is there.
    expect_refused(other.del(f.base()), 404, "delete");
    EXPECT_EQ(f.api.get(f.base()).status, 200);  // still there
    EXPECT_TRUE(other.get("/api/admin/shiftover").body["sessions"].empty());

    // The last id does not fit in 64 bits. It must count as unknown like the others, not fail
    // while being converted to a number.
    for (const std::string id : {"999", "-1", "99999999999999999999999"})
        expect_refused(f.api.get("/api/admin/shiftover/" + id + "/preview"), 404, id);
    expect_refused(f.api.del(f.base() + "/files/12345"), 404, "unknown list file");

    // Removing a shiftover: gone for its firm, and a second removal is an unknown id.
    Reply removed = f.api.del(f.base());
    EXPECT_EQ(removed.status, 200) << removed.raw;
    expect_refused(f.api.get(f.base()), 404, "removed shiftover");
    expect_refused(f.api.del(f.base()), 404, "removed twice");
    EXPECT_TRUE(f.api.get("/api/admin/shiftover").body["sessions"].empty());
}

TEST(BadInput, MalformedJsonAndWrongTypes) {
    Fixture f;
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"POST", "/api/admin/shiftover", "{\"source\":"},
        {"POST", "/api/admin/shiftover", "{\"source\": 7}"},
        {"POST", "/api/admin/shiftover", "[]"},
        {"PUT", f.base() + "/preview", "\"clients\""},
        {"PUT", f.base() + "/preview", "{\"clients\": []}"},
        {"PUT", f.base() + "/preview", "{\"clients\": {\"nobody\": 5}}"},
        {"PUT", f.base() + "/preview", "{\"folders\": {\"f000\": 5}}"},
        {"POST", f.base() + "/import", "not json"},
        {"PUT", f.base() + "/app/listing", "{\"files\": {}}"},
        {"PUT", f.base() + "/app/listing", "{\"files\": [{\"path\": 1, \"size\": 2}]}"},
        {"PUT", f.base() + "/app/listing", "{\"files\": [{\"path\": \"a/b\", \"size\": -2}]}"},
        {"PUT", f.base() + "/app/listing", "{\"files\": [{\"path\": \"a/b\", \"size\": 1.5}]}"},
        {"PUT", f.base() + "/app/listing", "{\"files\": [{\"path\": \"a/b\"}]}"},
        {"PUT", f.base() + "/app/listing", "{\"files\": [{\"path\": \"a/b\", \"size\": 3}"},
        {"PUT", f.base() + "/app/listing", "{\"name\": \"no files\"}"},
        {"PUT", f.base() + "/app/listing", "{\"files\": [{\"path\": \"../etc/passwd\", \"size\": 3}]}"},
        {"PUT", f.base() + "/app/listing", "{\"files\": [{\"path\": \"/abs/x\", \"size\": 3}]}"},
        {"PUT", f.base() + "/app/listing", "{\"files\": [{\"path\": \"a//b\", \"size\": 3}]}"},
        {"POST", f.base() + "/app/finish", "{\"acceptRefused\": \"yes\"}"},
    };
    // Bodies go out as raw text because some are not valid JSON and could not be built as a json
    // value.
    for (const auto &[method, path, body] : cases) {
        Reply r = f.api.send_text(method, path, body);
        EXPECT_GE(r.status, 400) << method << " " << path << " " << body;
        // The exact 4xx code is left open, but a 5xx would mean the input made the server fail
        // instead of being refused.
        EXPECT_LT(r.status, 500) << method << " " << path << " " << body;
        expect_refused(r, r.status, body);
    }
    // A listing that fails half-way leaves the earlier one in place.
    ASSERT_EQ(f.api.put(f.base() + "/app/listing", json::parse(R"({"files":[{"path":"A/x.pdf","size":5}],"name":"n"})"))
                  .status,
              200);
    // The first entry is valid and only the second is bad, so a server that stored entries as it
    // read them would be caught.
    expect_refused(f.api.send_text("PUT", f.base() + "/app/listing",
                                   R"({"files":[{"path":"B/y.pdf","size":5},{"path":"B/../z","size":1}]})"),
                   400, "half-bad listing");
    EXPECT_EQ(f.api.get(f.base()).body["listing"]["files"], 1);
    // The count alone proves little, since keeping only B/y.pdf would also give one file. The
    // folder name shows that the earlier listing survived.
    EXPECT_EQ(f.api.get(f.base() + "/preview").body["folders"][0]["name"], "A");

    // Documents before the import, and checks with bad paths.
    expect_refused(f.api.post(f.base() + "/app/check", json{{"files", {{{"path", "A/x.pdf"}, {"mtime", 1}}}}}), 409,
                   "check before import");
    // No client list was added, so folder A matches nobody and stays open. It needs a decision
    // before the import can go through.
    ASSERT_EQ(f.api
                  .put(f.base() + "/preview",
                       json{{"folders", {{f.api.get(f.base() + "/preview").body["folders"][0]["id"], "skip"}}}})
                  .status,
              200);
    ASSERT_EQ(f.api.post(f.base() + "/import", json::object()).status, 200);
    // These run after the import, so a 400 comes from the item itself and not from the 409 seen
    // above.
    for (const json &item : {json{{"path", "../x"}}, json{{"path", 5}}, json{{"path", "A/x"}, {"mtime", "yesterday"}},
                             json{{"path", "A/x"}, {"sha256", "abc"}}})
        expect_refused(f.api.post(f.base() + "/app/check", json{{"files", {item}}}), 400, item.dump());
    expect_refused(f.api.post(f.base() + "/app/check", json{{"files", "A/x"}}), 400, "files not an array");
}

TEST(BadInput, BodiesThatDoNotMatchStoreNothing) {
    Fixture f;
    fs::path sandbox_before = f.box.root;
    // A list file whose name tries to leave the folder, or whose size is wrong, is not kept.
    std::string csv = "Account name,Email\nAnn,ann@example.com\n";
    for (const std::string name : {"../evil.csv", "a/b.csv", "..", "", "x%2F..%2Fy.csv"}) {
        // The last name is already escaped and is sent as it stands, decoding to x/../y.csv.
        // Encoding it again would turn its percent signs into plain characters and test something
        // else.
        Reply r = f.api.post_bytes(f.base() + "/files?name=" + (name == "x%2F..%2Fy.csv" ? name : encode_query(name)) +
                                       "&size=" + std::to_string(csv.size()),
                                   csv);
        expect_refused(r, 400, "name " + name);
    }
    expect_refused(f.api.post_bytes(f.base() + "/files?name=a.csv&size=999", csv), 400, "list size mismatch");
    // The number must be read to its end: "12x" may not pass as 12.
    expect_refused(f.api.post_bytes(f.base() + "/files?name=a.csv&size=12x", csv), 400, "list size not a number");
    // The size matches the three bytes sent, which leaves the escape as the only thing wrong.
    expect_refused(f.api.post_bytes(f.base() + "/files?name=a%ZZ.csv&size=3", "abc"), 400, "broken escape");
    EXPECT_TRUE(f.api.get(f.base()).body["files"].empty());

    // A body over its limit is refused from its declared length, before it is read.
    int json_cap = raw_status(f.server.port,
                              "POST /api/admin/shiftover HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + f.api.key() +
                                  "\r\nContent-Type: application/json\r\nContent-Length: 5000000\r\n\r\n{");
    // Only "{" follows the head. A server that waited for the rest would run into the receive
    // timeout, and raw_status would return 0.
    EXPECT_EQ(json_cap, 413);
    int listing_cap = raw_status(f.server.port, "PUT " + f.base() +
                                                    "/app/listing HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                                    f.api.key() + "\r\nContent-Length: 5000000000\r\n\r\n{");
    // 5,000,000,000 does not fit in 32 bits; cut down to them it would read as 705,032,704.
    EXPECT_EQ(listing_cap, 413);
    int check_cap = raw_status(
        f.server.port, "POST " + f.base() + "/app/check HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + f.api.key() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 17000000\r\n\r\n{");
    EXPECT_EQ(check_cap, 413);
    int chunked = raw_status(f.server.port, "POST /api/admin/shiftover HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                                f.api.key() + "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n");
    // This route insists on a length, while the document upload takes chunked bodies, as the last
    // test shows.
    EXPECT_EQ(chunked, 411);
    // A client waiting for "100 Continue" is told before it sends a body that is too large.
    std::string doc_head = "POST " + f.base() +
                           "/app/file?path=a%2Fb&size=1&sha256=00 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                           f.api.key() + "\r\nExpect: 100-continue\r\nContent-Length: ";
    // doc_head stops right after "Content-Length: ", so each call adds its own number and the
    // blank line that ends the head.
    EXPECT_EQ(raw_status(f.server.port, doc_head + "9000000000\r\n\r\n"), 413);
    // raw_status reads only the first status line, here the interim 100; the one-byte body is
    // never sent.
    EXPECT_EQ(raw_status(f.server.port, doc_head + "1\r\n\r\n"), 100);

    // Documents whose size or SHA-256 do not match are not stored.
    ASSERT_EQ(f.api.post_bytes(f.base() + "/files?name=a.csv&size=" + std::to_string(csv.size()), csv).status, 200);
    ASSERT_EQ(f.api
                  .put(f.base() + "/app/listing",
                       json::parse(R"({"files":[{"path":"Ann/Private/x.pdf","size":5}],"name":"n"})"))
                  .status,
              200);
    ASSERT_EQ(f.api.post(f.base() + "/import", json::object()).status, 200);
    // Five bytes, the size given in the listing.
    std::string doc = "hello";
    std::string good = sha256_of(doc);
    // Each row spoils one part of an otherwise good upload. Sizes 4 and 6 lie on either side of
    // the true 5, covering a body that is too long and one that is too short.
    const std::vector<std::pair<std::string, std::string>> uploads{
        {"size too small", "path=Ann%2FPrivate%2Fx.pdf&size=4&sha256=" + good},
        {"size too large", "path=Ann%2FPrivate%2Fx.pdf&size=6&sha256=" + good},
        {"wrong digest", "path=Ann%2FPrivate%2Fx.pdf&size=5&sha256=" + sha256_of("other")},
        {"digest not hex", "path=Ann%2FPrivate%2Fx.pdf&size=5&sha256=xyz"},
        {"path leaving the drive", "path=..%2F..%2Fetc%2Fpasswd&size=5&sha256=" + good},
        {"no path", "size=5&sha256=" + good},
        {"bad mtime", "path=Ann%2FPrivate%2Fx.pdf&size=5&sha256=" + good + "&mtime=soon"},
    };
    for (const auto &[what, query] : uploads)
        expect_refused(f.api.post_bytes(f.base() + "/app/file?" + query, doc), 400, what);
    Reply report = f.api.get(f.base() + "/app/report");
    EXPECT_EQ(report.body["here"], 0);
    // The listed file still counts as missing, so no refused upload was taken for its arrival.
    EXPECT_EQ(report.body["missingCount"], 1);
    EXPECT_TRUE(fs::is_empty(f.data / "blobs"));
    // An empty tmp shows that partly received bodies were cleared away too. fs::is_empty throws
    // when the folder does not exist, so a missing folder cannot pass.
    EXPECT_TRUE(fs::is_empty(f.data / "tmp"));
    // Nothing was written beside the data folder.
    std::vector<std::string> top;
    for (const auto &e : fs::directory_iterator(f.box.root)) top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"data"});
    // And then the right body is stored.
    Reply ok = f.api.post_bytes(f.base() + "/app/file?path=Ann%2FPrivate%2Fx.pdf&size=5&sha256=" + good, doc);
    // The same path succeeds now, so the refusals left nothing behind that blocks it.
    EXPECT_EQ(ok.body["state"], "stored") << ok.raw;
}

TEST(BadInput, StreamedBodiesOverTheirLimitAreRefusedWithoutALengthGiven) {
    Sandbox box;
    // The limit is set to 1 MB so that a body of about 1.5 million bytes is enough to pass it.
    ServerProcess server{box.root / "data", {"--demo", "--max-document-mb", "1"}};
    Api api{server.port, connect_with(server.port, server.code)};
    const std::int64_t id = api.post("/api/admin/shiftover", json{{"source", "taxdome"}}).body["id"];
    const std::string base = "/api/admin/shiftover/" + std::to_string(id);
    const std::string csv = "Account name,Email\nAnn,ann@example.com\n";
    ASSERT_EQ(api.post_bytes(base + "/files?name=a.csv&size=" + std::to_string(csv.size()), csv).status, 200);
    ASSERT_EQ(api.put(base + "/app/listing",
                      json::parse(R"({"files":[{"path":"Ann/Private/x.pdf","size":1500000}],"name":"n"})"))
                  .status,
              200);
    ASSERT_EQ(api.post(base + "/import", json::object()).status, 200);

    // A document sent in chunks, with no length up front, is cut off once it passes the limit:
    // the answer comes while the client is still sending.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(server.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Sending needs a timeout as well: if the server stops reading without closing, the socket
    // buffers fill and send would block for good.
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const std::string head = "POST " + base + "/app/file?path=Ann%2FPrivate%2Fx.pdf&size=1500000&sha256=" +
                             sha256_of(std::string(1500000, 'x')) + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                             api.key() +
                             "\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A chunk starts with its size in hexadecimal: 8000 is 32,768 bytes, the same as 0x8000.
    const std::string chunk = "8000\r\n" + std::string(0x8000, 'x') + "\r\n";
    bool answered = false;
    bool ok = send(s, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    // At most 46 chunks go out, 1,507,328 bytes in all. The loop ends earlier once an answer
    // arrives or a send fails.
    for (std::size_t sent = 0; ok && !answered && sent < 1500000; sent += 0x8000) {
        // A failed or short send is not a test failure in itself, because the server may have
        // answered and closed already. The reply read below decides.
        ok = send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(chunk.size());
        pollfd readable{s, POLLIN, 0};
        // A zero timeout makes poll return at once, so sending goes on while there is no answer. A
        // hang-up also counts as answered.
        answered = poll(&readable, 1, 0) > 0;
    }
    // The empty chunk ends the body. It is sent only when no answer came, so that the server is
    // not left waiting for more.
    if (ok && !answered) send(s, "0\r\n\r\n", 5, MSG_NOSIGNAL);
    char buf[256] = {0};
    const ssize_t n = recv(s, buf, sizeof buf - 1, 0);
    close(s);
    // Checked after close, so that a failed ASSERT, which leaves the test at once, does not leak
    // the socket.
    ASSERT_GE(n, 12) << "no answer";
    EXPECT_EQ(std::string(buf + 9, 3), "413") << buf;
    EXPECT_TRUE(fs::is_empty(box.root / "data" / "blobs"));
    EXPECT_TRUE(fs::is_empty(box.root / "data" / "tmp"));
    // This also shows that the server still serves requests after cutting a body off.
    EXPECT_EQ(api.get(base + "/app/report").body["here"], 0);
}
