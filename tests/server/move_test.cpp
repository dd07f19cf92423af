// A whole move driven by plain HTTP against a fresh server with the demo firm,
// then a restart in the middle of sending, and the never-twice rules.
#include "server_process.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace {

// The demo firm, its generated TaxDome Drive and lists, and a connected client.
struct DemoMove {
    Sandbox box;
    fs::path data = box.root / "data", drive = box.root / "drive", lists = box.root / "lists";
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<Api> api;
    std::int64_t id = 0;

    DemoMove() {
        int code = 0;
        run_tool({"make-demo", "--drive", drive.string(), "--lists", lists.string(), "--accounts", "16", "--files",
                  "80", "--seed", "3", "--big-file-mb", "101"},
                 &code);
        EXPECT_EQ(code, 0);
        start();
        api = std::make_unique<Api>(server->port, connect_with(server->port, server->code));
    }
    void start() { server = std::make_unique<ServerProcess>(data, std::vector<std::string>{"--demo"}); }
    void restart_after_kill() {
        server->kill_hard();
        start();
        api = std::make_unique<Api>(server->port, api->key());
    }
    std::string base() const { return "/api/admin/shiftover/" + std::to_string(id); }

    Reply upload_list(const std::string &name) {
        std::string bytes = read_file(lists / name);
        return api->post_bytes(base() + "/files?name=" + encode_query(name) + "&size=" + std::to_string(bytes.size()),
                               bytes);
    }
    Reply upload(const DriveFile &f, const std::string &bytes, bool with_mtime = true) {
        std::string url = base() + "/app/file?path=" + encode_query(f.path) + "&size=" + std::to_string(bytes.size()) +
                          "&sha256=" + sha256_of(bytes);
        if (with_mtime) url += "&mtime=" + std::to_string(f.mtime);
        return api->post_bytes(url, bytes);
    }
    // Batch checks in groups of 500, as the app sends them: path -> answer item.
    std::map<std::string, json> batch_check(const std::vector<DriveFile> &files) {
        std::map<std::string, json> out;
        for (std::size_t i = 0; i < files.size(); i += 500) {
            json items = json::array();
            for (std::size_t k = i; k < std::min(files.size(), i + 500); ++k)
                items.push_back(json{{"path", files[k].path}, {"mtime", files[k].mtime}});
            Reply r = api->post(base() + "/app/check", json{{"files", items}});
            EXPECT_EQ(r.status, 200) << r.raw;
            for (const auto &it : r.body["files"]) out[it["path"].get<std::string>()] = it;
        }
        return out;
    }
    // A new shiftover with these lists and listing, every doubtful client new and every loose folder
    // left out, imported; false when a step failed.
    bool import_all_new(const std::vector<DriveFile> &files, const std::vector<std::string> &list_names) {
        id = api->post("/api/admin/shiftover", json{{"source", "taxdome"}}).body["id"];
        for (const auto &name : list_names)
            if (upload_list(name).status != 200) return false;
        if (api->put(base() + "/app/listing", listing_body(files, "drive")).status != 200) return false;
        json p = api->get(base() + "/preview").body;
        json decisions{{"clients", json::object()}, {"folders", json::object()}};
        for (const auto &c : p["clients"])
            if (c["fate"]["action"] == "decide") decisions["clients"][c["key"].get<std::string>()] = "new";
        for (const auto &f : p["folders"]) decisions["folders"][f["id"].get<std::string>()] = "skip";
        return api->put(base() + "/preview", decisions).status == 200 &&
               api->post(base() + "/import", json::object()).status == 200;
    }
    // The files a batch check says it needs the content of, in listing order.
    std::vector<DriveFile> needing_content(const std::vector<DriveFile> &files) {
        auto answers = batch_check(files);
        std::vector<DriveFile> out;
        for (const auto &f : files)
            if (answers[f.path]["state"] == "hash") out.push_back(f);
        return out;
    }
    json single_check(const DriveFile &f, const std::string &sha) {
        Reply r = api->post(
            base() + "/app/check",
            json{{"files", json::array({json{{"path", f.path}, {"sha256", sha}, {"mtime", f.mtime}}})}});
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.body["files"][0];
    }
};

// Every count of a preview agrees with its lists.
void expect_consistent(const json &p) {
    std::map<std::string, std::int64_t> fates;
    for (const auto &c : p["clients"]) ++fates[c["fate"]["action"].get<std::string>()];
    std::int64_t open = 0;
    for (const auto &f : p["folders"]) open += f["open"].get<bool>();
    EXPECT_EQ(p["counts"]["new"], fates["new"]);
    EXPECT_EQ(p["counts"]["into"], fates["into"]);
    EXPECT_EQ(p["counts"]["decide"], fates["decide"]);
    EXPECT_EQ(p["counts"]["foldersOpen"], open);
}

const json &client_named(const json &preview, const std::string &name) {
    for (const auto &c : preview["clients"])
        if (c["name"] == name) return c;
    static const json none;
    ADD_FAILURE() << "no client " << name;
    return none;
}

}  // namespace

TEST(Move, WholeMoveFromCodeToFinish) {
    DemoMove m;
    ASSERT_FALSE(m.api->key().empty());
    EXPECT_EQ(Api(m.server->port).get("/api/version").body["version"].is_string(), true);

    // A code works once.
    Reply again = Api(m.server->port)
                      .post("/api/shiftover-app/connect", json{{"code", m.server->code}, {"computer", "X"}});
    EXPECT_EQ(again.status, 403);
    EXPECT_TRUE(again.body["detail"].is_string());

    // A code issued by the command while the server runs works, written in lower case without hyphens.
    std::string issued = run_tool({"issue-code", "--data", m.data.string()});
    ASSERT_EQ(issued.size(), 20u) << issued;
    std::string lower;
    for (char c : issued.substr(0, 19))
        if (c != '-') lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    Reply second = Api(m.server->port).post("/api/shiftover-app/connect", json{{"code", lower}, {"computer", "Y"}});
    ASSERT_EQ(second.status, 200) << second.raw;
    EXPECT_EQ(second.body["firm"], "Demo Accounting LLC");
    EXPECT_EQ(second.body["person"], "Ann Demo");

    Reply created = m.api->post("/api/admin/shiftover", json{{"source", "taxdome"}});
    ASSERT_EQ(created.status, 200) << created.raw;
    m.id = created.body["id"].get<std::int64_t>();

    // Each list format is recognised by its content.
    const std::map<std::string, std::pair<std::string, std::int64_t>> expected{
        {"Accounts.xlsx", {"clients", 13}},
        {"Archived accounts.csv", {"clients", 3}},
        {"Contacts.csv", {"contacts", 14}},
        {"Tasks.xls", {"tasks", 16}},
        {"Jobs.zip", {"jobs", 16}}};
    for (const auto &[name, kind_rows] : expected) {
        Reply r = m.upload_list(name);
        ASSERT_EQ(r.status, 200) << r.raw;
        const json &last = r.body["files"].back();
        EXPECT_EQ(last["name"], name);
        EXPECT_EQ(last["kind"], kind_rows.first) << name;
        EXPECT_EQ(last["rows"], kind_rows.second) << name;
    }
    Reply list = m.api->get("/api/admin/shiftover");
    ASSERT_EQ(list.body["sessions"].size(), 1u);
    EXPECT_EQ(list.body["sessions"][0]["status"], "draft");
    EXPECT_EQ(list.body["sessions"][0]["fromApp"], true);
    EXPECT_EQ(list.body["sessions"][0]["createdAt"].get<std::string>().size(), 20u);

    // The listing answers what the firm's rules refuse.
    auto files = list_drive(m.drive);
    Reply listed = m.api->put(m.base() + "/app/listing",
                              listing_body(files, "TaxDome Drive (" + m.drive.string() + ")"));
    ASSERT_EQ(listed.status, 200) << listed.raw;
    EXPECT_EQ(listed.body["refusedTypes"], json::parse(R"([{"type":"exe","files":2},{"type":"dmg","files":1}])"));
    EXPECT_EQ(listed.body["tooBig"], 1);
    EXPECT_EQ(listed.body["maxFileMb"], 100);

    // Preview: 5 exact matches, 5 doubtful ones, the rest new; one folder names no client.
    Reply pv = m.api->get(m.base() + "/preview");
    ASSERT_EQ(pv.status, 200) << pv.raw;
    json p = pv.body;
    expect_consistent(p);
    EXPECT_EQ(p["counts"]["into"], 5);
    EXPECT_EQ(p["counts"]["decide"], 5);
    EXPECT_EQ(p["counts"]["new"], 6);
    EXPECT_EQ(p["counts"]["foldersOpen"], 1);
    EXPECT_EQ(p["counts"]["documents"], files.size());
    ASSERT_EQ(p["folders"].size(), 1u);
    EXPECT_EQ(p["folders"][0]["name"], "Old scans 2015");
    EXPECT_EQ(p["folders"][0]["count"], 3);

    // Decisions, one at a time, each answered with a new consistent preview.
    std::vector<json> doubtful;
    for (const auto &c : p["clients"])
        if (c["fate"]["action"] == "decide") doubtful.push_back(c);
    ASSERT_EQ(doubtful.size(), 5u);
    for (const auto &c : doubtful) EXPECT_FALSE(c["candidates"].empty());
    const std::vector<std::string> choices{"candidate", "new", "skip", "candidate", "new"};
    json decisions = json::object();
    for (std::size_t i = 0; i < doubtful.size(); ++i) {
        std::string value = choices[i] == "candidate" ? doubtful[i]["candidates"][0]["id"].get<std::string>()
                                                      : choices[i];
        decisions["clients"][doubtful[i]["key"].get<std::string>()] = value;
        Reply r = m.api->put(m.base() + "/preview", decisions);
        ASSERT_EQ(r.status, 200) << r.raw;
        expect_consistent(r.body);
        EXPECT_EQ(r.body["counts"]["decide"], static_cast<int>(doubtful.size() - i - 1));
        const json &now = client_named(r.body, doubtful[i]["name"]);
        EXPECT_EQ(now["fate"]["action"], choices[i] == "candidate" ? "into" : choices[i]);
    }
    // Import is refused while a folder is still open.
    Reply early = m.api->post(m.base() + "/import", json::object());
    EXPECT_EQ(early.status, 409);
    EXPECT_TRUE(early.body["detail"].is_string());
    std::string skipped_client = doubtful[2]["name"];
    std::string folder_owner = p["clients"][0]["key"];
    Reply folder = m.api->put(m.base() + "/preview",
                              json{{"folders", {{p["folders"][0]["id"].get<std::string>(), folder_owner}}}});
    ASSERT_EQ(folder.status, 200) << folder.raw;
    expect_consistent(folder.body);
    EXPECT_EQ(folder.body["folders"][0]["open"], false);
    EXPECT_EQ(folder.body["decisions"]["clients"].size(), 5u);  // earlier choices kept
    EXPECT_EQ(folder.body["counts"]["foldersOpen"], 0);
    std::int64_t expect_new = folder.body["counts"]["new"];

    ASSERT_EQ(m.api->post(m.base() + "/import", json::object()).status, 200);
    Reply twice = m.api->post(m.base() + "/import", json::object());
    EXPECT_EQ(twice.status, 200);
    EXPECT_EQ(m.api->get("/api/admin/shiftover").body["sessions"][0]["status"], "importing");
    json after = m.api->get(m.base() + "/preview").body;
    EXPECT_EQ(after["counts"]["new"], expect_new);  // a repeated import created nobody twice
    EXPECT_EQ(m.api->put(m.base() + "/preview", decisions).status, 409);

    // Batch check: refused by rule, left out with the skipped client, the rest needs content.
    auto answers = m.batch_check(files);
    ASSERT_EQ(answers.size(), files.size());
    std::size_t refused = 0, skipped = 0;
    for (const auto &f : files) {
        const json &a = answers[f.path];
        std::string state = a["state"];
        if (state == "refused") {
            ++refused;
            EXPECT_FALSE(a["why"].get<std::string>().empty()) << f.path;
        } else if (state == "skip") {
            ++skipped;
            EXPECT_EQ(f.path.rfind(skipped_client + "/", 0), 0u) << f.path;
        } else
            EXPECT_EQ(state, "hash") << f.path;
    }
    EXPECT_EQ(refused, 4u);  // two .exe, one .dmg, one file over 100 MB
    EXPECT_GT(skipped, 0u);

    // Single check by content, then upload; the client and folder come back.
    std::size_t stored = 0;
    for (const auto &f : files) {
        if (answers[f.path]["state"] != "hash") continue;
        std::string bytes = read_file(m.drive / f.path);
        json single = m.single_check(f, sha256_of(bytes));
        ASSERT_EQ(single["state"], "need") << single.dump();
        Reply up = m.upload(f, bytes);
        ASSERT_EQ(up.status, 200) << up.raw;
        EXPECT_EQ(up.body["state"], "stored");
        EXPECT_EQ(up.body["changed"], false);
        EXPECT_FALSE(up.body["clientName"].get<std::string>().empty());
        EXPECT_EQ(up.body["folder"].get<std::string>().rfind("From TaxDome", 0), 0u);
        ++stored;
    }
    // Files of the folder that named no client went to the client chosen for it.
    Reply one = m.api->post(m.base() + "/app/check",
                            json{{"files", {{{"path", "Old scans 2015/Scan 1.pdf"}, {"mtime", nullptr}}}}});
    EXPECT_EQ(one.body["files"][0]["clientName"], p["clients"][0]["name"]);

    // Everything sent is now "have" by path and time, without content.
    for (const auto &[path, a] : m.batch_check(files))
        if (answers[path]["state"] == "hash") {
            EXPECT_EQ(a["state"], "have") << path;
        }

    Reply report = m.api->get(m.base() + "/app/report");
    ASSERT_EQ(report.status, 200) << report.raw;
    EXPECT_EQ(report.body["here"], stored);
    EXPECT_EQ(report.body["missingCount"], 0);
    EXPECT_EQ(report.body["missing"], json::array());
    EXPECT_EQ(report.body["refusedCount"], 4);
    EXPECT_EQ(report.body["refused"].size(), 4u);
    EXPECT_EQ(report.body["leftOutFiles"], skipped);

    Reply refuse = m.api->post(m.base() + "/app/finish", json{{"acceptRefused", false}});
    EXPECT_EQ(refuse.status, 409);
    Reply finish = m.api->post(m.base() + "/app/finish", json{{"acceptRefused", true}});
    ASSERT_EQ(finish.status, 200) << finish.raw;
    EXPECT_EQ(finish.body["here"], stored);
    EXPECT_EQ(finish.body["total"], files.size());
    EXPECT_EQ(finish.body["leftOutFiles"], skipped);
    EXPECT_EQ(finish.body["refusedCount"], 4);
    EXPECT_EQ(m.api->get("/api/admin/shiftover").body["sessions"][0]["status"], "finished");
}

// A second move of the same firm matches the clients the first one created and
// holds every document already: nothing is added twice.
TEST(Move, RestartInTheMiddleLosesNothingAndNothingIsStoredTwice) {
    DemoMove m;
    auto files = list_drive(m.drive);
    ASSERT_TRUE(m.import_all_new(files, {"Accounts.xlsx", "Archived accounts.csv"}));

    const std::vector<DriveFile> to_send = m.needing_content(files);
    ASSERT_GT(to_send.size(), 10u);
    std::size_t half = to_send.size() / 2;
    for (std::size_t i = 0; i < half; ++i)
        ASSERT_EQ(m.upload(to_send[i], read_file(m.drive / to_send[i].path)).body["state"], "stored");

    // Killed without any chance to tidy up: what was answered "stored" is still there.
    m.restart_after_kill();
    auto after = m.batch_check(files);
    for (std::size_t i = 0; i < to_send.size(); ++i)
        EXPECT_EQ(after[to_send[i].path]["state"], i < half ? "have" : "hash") << to_send[i].path;
    Reply report = m.api->get(m.base() + "/app/report");
    EXPECT_EQ(report.body["here"], half);
    EXPECT_EQ(report.body["missingCount"], to_send.size() - half);

    // The same document for the same path is never stored twice, with or without a time.
    const DriveFile &f0 = to_send[0];
    std::string bytes = read_file(m.drive / f0.path);
    Reply dup = m.upload(f0, bytes, false);
    EXPECT_EQ(dup.status, 200);
    EXPECT_EQ(dup.body["state"], "have");
    // The same content seen with a new time is "have" by content, and then by the new time alone.
    DriveFile touched = f0;
    touched.mtime += 60000;
    EXPECT_EQ(m.single_check(touched, sha256_of(bytes))["state"], "have");
    EXPECT_EQ(m.batch_check({touched})[touched.path]["state"], "have");

    for (std::size_t i = half; i < to_send.size(); ++i) m.upload(to_send[i], read_file(m.drive / to_send[i].path));
    std::size_t blobs = 0;
    for (const auto &e : fs::recursive_directory_iterator(m.data / "blobs")) blobs += e.is_regular_file();
    std::set<std::string> contents;
    for (const auto &f : to_send) contents.insert(sha256_of(read_file(m.drive / f.path)));
    EXPECT_EQ(blobs, contents.size());

    // A file whose size differs from the listing is stored and reported as changed.
    DriveFile grown = to_send.back();
    std::string longer = read_file(m.drive / grown.path) + "more";
    grown.mtime += 1000;
    Reply changed = m.upload(grown, longer);
    EXPECT_EQ(changed.body["state"], "stored");
    EXPECT_EQ(changed.body["changed"], true);

    // A new move of the same firm: every client is now on file, and every document is here.
    ASSERT_EQ(m.api->post(m.base() + "/app/finish", json{{"acceptRefused", true}}).status, 200);
    m.id = m.api->post("/api/admin/shiftover", json{{"source", "taxdome"}}).body["id"];
    ASSERT_EQ(m.upload_list("Accounts.xlsx").status, 200);
    ASSERT_EQ(m.upload_list("Archived accounts.csv").status, 200);
    ASSERT_EQ(m.api->put(m.base() + "/app/listing", listing_body(files, "drive")).status, 200);
    json again = m.api->get(m.base() + "/preview").body;
    expect_consistent(again);
    EXPECT_EQ(again["counts"]["new"], 0) << again.dump();
}

// The app's workers may send the same document at once (two listings of
// one file, a retry racing its first attempt): it is stored once.
TEST(Move, SameDocumentSentAtOnceIsStoredOnce) {
    DemoMove m;
    auto files = list_drive(m.drive);
    ASSERT_TRUE(m.import_all_new(files, {"Accounts.xlsx"}));

    const DriveFile &f = files.front();
    std::string bytes = read_file(m.drive / f.path);
    std::vector<std::string> states(6);
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < states.size(); ++i)
        senders.emplace_back([&, i] { states[i] = m.upload(f, bytes).body.value("state", ""); });
    for (auto &t : senders) t.join();
    EXPECT_EQ(std::count(states.begin(), states.end(), "stored"), 1) << ::testing::PrintToString(states);
    EXPECT_EQ(std::count(states.begin(), states.end(), "have"), 5) << ::testing::PrintToString(states);
    EXPECT_EQ(m.api->get(m.base() + "/app/report").body["here"], 1);
}

// What `documents` says arrived for each path: (uploads, again).
std::map<std::string, std::pair<std::int64_t, std::int64_t>> uploads_of(const fs::path &data) {
    int code = 0;
    const json held = json::parse(run_tool({"documents", "--data", data.string()}, &code));
    EXPECT_EQ(code, 0);
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
    for (const auto &u : held["uploads"])
        out[u["path"].get<std::string>()] = {u["uploads"].get<std::int64_t>(), u["again"].get<std::int64_t>()};
    return out;
}

// The server counts every document that arrives, and sees one sent again after it answered
// "stored" for it: the server itself stores it once either way, so only this count shows a
// client that breaks its promise. A "stored" answer the client never read does not count.
TEST(Move, ADocumentSentAgainAfterItWasStoredIsCounted) {
    DemoMove m;
    auto files = list_drive(m.drive);
    ASSERT_TRUE(m.import_all_new(files, {"Accounts.xlsx", "Archived accounts.csv"}));
    const std::vector<DriveFile> sendable = m.needing_content(files);
    ASSERT_GE(sendable.size(), 3u);
    const DriveFile &a = sendable[0], &b = sendable[1], &c = sendable[2];
    const std::string bytes_a = read_file(m.drive / a.path);
    ASSERT_EQ(m.upload(a, bytes_a).body["state"], "stored");
    ASSERT_EQ(m.upload(b, read_file(m.drive / b.path)).body["state"], "stored");
    EXPECT_EQ(uploads_of(m.data)[a.path], std::make_pair(std::int64_t{1}, std::int64_t{0}));

    // Sent again, with or without a time: answered "have", stored once, counted as again.
    EXPECT_EQ(m.upload(a, bytes_a).body["state"], "have");
    EXPECT_EQ(m.upload(a, bytes_a, false).body["state"], "have");
    // Changed content under the same path is a new document, not a repetition.
    DriveFile changed = b;
    changed.mtime += 1000;
    EXPECT_EQ(m.upload(changed, read_file(m.drive / b.path) + "more").body["state"], "stored");
    auto counted = uploads_of(m.data);
    EXPECT_EQ(counted[a.path], std::make_pair(std::int64_t{3}, std::int64_t{2}));
    EXPECT_EQ(counted[b.path], std::make_pair(std::int64_t{2}, std::int64_t{0}));

    // The "stored" answer to c is cut in the middle: the client never read it, so sending
    // it again is what it must do, and is not counted.
    m.server->stop();
    m.server = std::make_unique<ServerProcess>(
        m.data, std::vector<std::string>{"--faults", "dropx1,only=" + m.base() + "/app/file"});
    m.api = std::make_unique<Api>(m.server->port, m.api->key());
    const std::string bytes_c = read_file(m.drive / c.path);
    EXPECT_EQ(m.upload(c, bytes_c).status, 0);
    EXPECT_EQ(m.upload(c, bytes_c).body["state"], "have");
    EXPECT_EQ(uploads_of(m.data)[c.path], std::make_pair(std::int64_t{2}, std::int64_t{0}));
    // Once it was read, a third time counts.
    EXPECT_EQ(m.upload(c, bytes_c).body["state"], "have");
    EXPECT_EQ(uploads_of(m.data)[c.path], std::make_pair(std::int64_t{3}, std::int64_t{0}))
        << "the answer to the second was \"have\", never \"stored\"";
}

// The count of bodies sent again follows what each key was asked. A run ended while its
// upload was on the way leaves a body the server still stores, and a "stored" answer
// written to a process that is gone; the next run, with a key of its own, was told "need"
// before that store, so its body was asked for. A key that sends again what it was told
// is stored, or sends twice what it was asked for once, sends again.
TEST(Move, SentAgainCountsOnlyBodiesTheSendingKeyWasNotAskedFor) {
    DemoMove m;
    auto files = list_drive(m.drive);
    ASSERT_TRUE(m.import_all_new(files, {"Accounts.xlsx", "Archived accounts.csv"}));
    const std::vector<DriveFile> sendable = m.needing_content(files);
    ASSERT_FALSE(sendable.empty());
    const DriveFile &d = sendable[0];
    const std::string bytes = read_file(m.drive / d.path);
    const fs::path go = m.box.root / "go";
    m.server->stop();
    m.server = std::make_unique<ServerProcess>(
        m.data, std::vector<std::string>{"--faults", "hold=" + go.string() + ",only=" + m.base() + "/app/file"});
    const Api ended(m.server->port, m.api->key());  // the run that is ended
    int code = 0;
    const std::string issued = run_tool({"issue-code", "--data", m.data.string()}, &code);
    ASSERT_EQ(code, 0);
    const Api next(m.server->port, connect_with(m.server->port, issued.substr(0, issued.find('\n'))));
    const auto ask = [&](const Api &api) {
        const json items = json::array({json{{"path", d.path}, {"mtime", d.mtime}, {"sha256", sha256_of(bytes)}}});
        return api.post(m.base() + "/app/check", json{{"files", items}}).body["files"][0]["state"];
    };
    const auto upload = [&](const Api &api) {
        const std::string url = m.base() + "/app/file?path=" + encode_query(d.path) +
                                "&size=" + std::to_string(bytes.size()) + "&sha256=" + sha256_of(bytes) +
                                "&mtime=" + std::to_string(d.mtime);
        return api.post_bytes(url, bytes);
    };

    ASSERT_EQ(ask(ended), "need");
    Reply first;
    std::thread on_the_way([&] { first = upload(ended); });  // held before the server stores it
    EXPECT_EQ(ask(next), "need") << "nothing is stored yet";
    std::ofstream(go).put('\n');
    on_the_way.join();
    ASSERT_EQ(first.body["state"], "stored");
    EXPECT_EQ(upload(next).body["state"], "have");
    EXPECT_EQ(uploads_of(m.data)[d.path], std::make_pair(std::int64_t{2}, std::int64_t{0}))
        << "the next run's body was asked for";

    EXPECT_EQ(upload(ended).body["state"], "have");
    EXPECT_EQ(uploads_of(m.data)[d.path], std::make_pair(std::int64_t{3}, std::int64_t{1}))
        << "sent again by the key that was told \"stored\"";
    EXPECT_EQ(upload(next).body["state"], "have");
    EXPECT_EQ(uploads_of(m.data)[d.path], std::make_pair(std::int64_t{4}, std::int64_t{2})) << "asked once, sent twice";
}

// Choices the app sends back from an earlier preview may name a folder that now names a
// client (its Accounts list was added later, as the page advises) or a client that no
// longer exists: they are dropped, never an error that blocks every later choice.
TEST(Move, ChoicesForWhatLeftTheModelAreDroppedNotRefused) {
    DemoMove m;
    auto files = list_drive(m.drive);
    m.id = m.api->post("/api/admin/shiftover", json{{"source", "taxdome"}}).body["id"];
    ASSERT_EQ(m.upload_list("Accounts.xlsx").status, 200);
    ASSERT_EQ(m.api->put(m.base() + "/app/listing", listing_body(files, "drive")).status, 200);
    json before = m.api->get(m.base() + "/preview").body;
    // An archived account's folder names no client while only the active accounts are listed.
    std::string stale;
    for (const auto &f : before["folders"])
        if (f["name"] != "Old scans 2015" && f["name"] != "Files at the top of TaxDome Drive") stale = f["id"];
    ASSERT_FALSE(stale.empty()) << before.dump();
    Reply decided = m.api->put(m.base() + "/preview", json{{"folders", {{stale, "skip"}}}});
    ASSERT_EQ(decided.status, 200) << decided.raw;
    const json echoed = decided.body["decisions"];
    ASSERT_TRUE(echoed["folders"].contains(stale));

    // The archived accounts arrive: that folder is now a client's.
    ASSERT_EQ(m.upload_list("Archived accounts.csv").status, 200);
    ASSERT_EQ(m.api->put(m.base() + "/app/listing", listing_body(files, "drive")).status, 200);
    json after = m.api->get(m.base() + "/preview").body;
    for (const auto &f : after["folders"]) EXPECT_NE(f["id"], stale);
    EXPECT_FALSE(after["decisions"]["folders"].contains(stale)) << "a choice for a folder that is gone is not echoed";

    // What the app sends: the choices it held, a client that never was, and new choices.
    json decisions = echoed;
    decisions["clients"]["c000000000000"] = "new";
    for (const auto &c : after["clients"])
        if (c["fate"]["action"] == "decide") decisions["clients"][c["key"].get<std::string>()] = "new";
    for (const auto &f : after["folders"]) decisions["folders"][f["id"].get<std::string>()] = "skip";
    Reply merged = m.api->put(m.base() + "/preview", decisions);
    ASSERT_EQ(merged.status, 200) << merged.raw;
    EXPECT_FALSE(merged.body["decisions"]["folders"].contains(stale));
    EXPECT_FALSE(merged.body["decisions"]["clients"].contains("c000000000000"));
    expect_consistent(merged.body);
    EXPECT_EQ(merged.body["counts"]["foldersOpen"], 0);
    // A value that is no choice at all is still refused.
    EXPECT_EQ(m.api->put(m.base() + "/preview", json{{"folders", {{after["folders"][0]["id"], "someone"}}}}).status,
              400);

    Reply imported = m.api->post(m.base() + "/import", json::object());
    EXPECT_EQ(imported.status, 200) << imported.raw;
}

// A file renamed in TaxDome Drive after it arrived comes back under its new name with the
// same content: ZARVO holds it once, under the new path, and does not miss the old one.
TEST(Move, ARenamedFileIsHeldOnceUnderItsNewPath) {
    DemoMove m;
    auto files = list_drive(m.drive);
    ASSERT_TRUE(m.import_all_new(files, {"Accounts.xlsx", "Archived accounts.csv"}));
    const std::vector<DriveFile> sendable = m.needing_content(files);
    ASSERT_GE(sendable.size(), 2u);
    const DriveFile old = sendable[0];
    const std::string bytes = read_file(m.drive / old.path);
    ASSERT_EQ(m.upload(old, bytes).body["state"], "stored");

    // Listed again: the old name is gone, the new one is there, in another folder of the client.
    DriveFile renamed = old;
    renamed.path = old.path.substr(0, old.path.find('/')) + "/Moved here/renamed.pdf";
    renamed.mtime += 1000;
    std::vector<DriveFile> relisted;
    for (const auto &f : files)
        if (f.path != old.path) relisted.push_back(f);
    relisted.push_back(renamed);
    ASSERT_EQ(m.api->put(m.base() + "/app/listing", listing_body(relisted, "drive")).status, 200);
    EXPECT_EQ(m.batch_check({renamed})[renamed.path]["state"], "hash");
    json single = m.single_check(renamed, sha256_of(bytes));
    EXPECT_EQ(single["state"], "have") << single.dump();
    EXPECT_EQ(single["folder"], "From TaxDome/Moved here");
    EXPECT_EQ(m.batch_check({renamed})[renamed.path]["state"], "have") << "its time is known from now on";

    // A copy is not a rename: with both names listed, the second is a document of its own.
    DriveFile copy = renamed;
    copy.path = renamed.path.substr(0, renamed.path.rfind('/')) + "/copy.pdf";
    relisted.push_back(copy);
    ASSERT_EQ(m.api->put(m.base() + "/app/listing", listing_body(relisted, "drive")).status, 200);
    EXPECT_EQ(m.single_check(copy, sha256_of(bytes))["state"], "need");
    EXPECT_EQ(m.upload(copy, bytes).body["state"], "stored");

    SQLite::Database db((m.data / "zarvo.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement held(db, "SELECT path FROM documents WHERE sha256 = ? ORDER BY path");
    held.bind(1, sha256_of(bytes));
    std::vector<std::string> paths;
    while (held.executeStep()) paths.push_back(held.getColumn(0).getString());
    std::vector<std::string> expected{renamed.path, copy.path};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    Reply report = m.api->get(m.base() + "/app/report");
    for (const auto &path : report.body["missing"]) {
        EXPECT_NE(path, old.path);
        EXPECT_NE(path, renamed.path);
    }
}

// A firm's clients and lists may change while files are being checked: by a list added
// after the import, or by another program writing to the firm's data. Checks place files
// by what holds now, not by what held at the first check.
TEST(Move, ChecksFollowChangesMadeWhileSending) {
    DemoMove m;
    auto files = list_drive(m.drive);
    ASSERT_TRUE(m.import_all_new(files, {"Accounts.xlsx"}));
    DriveFile loose, placed;
    for (const auto &f : files) {
        if (f.path.rfind("Old scans 2015/", 0) == 0)
            loose = f;
        else if (placed.path.empty())
            placed = f;
    }
    ASSERT_FALSE(loose.path.empty());
    ASSERT_EQ(m.batch_check({loose})[loose.path]["state"], "skip");  // its folder was left out
    const json before = m.batch_check({placed})[placed.path];
    ASSERT_EQ(before["state"], "hash");

    // A list naming the loose folder's account, added after the import: that account was never
    // imported, so its files cannot be placed any more.
    const std::string list = "Account name\nOld scans 2015\n";
    ASSERT_EQ(m.api->post_bytes(m.base() + "/files?name=Late.csv&size=" + std::to_string(list.size()), list).status,
              200);
    EXPECT_EQ(m.batch_check({loose})[loose.path]["state"], "refused");

    // Another program renames the client the placed file goes to.
    {
        SQLite::Database db((m.data / "zarvo.db").string(), SQLite::OPEN_READWRITE);
        db.setBusyTimeout(10000);
        SQLite::Statement rename(db, "UPDATE clients SET name = 'Renamed Client LLC' WHERE id = ?");
        rename.bind(1, static_cast<std::int64_t>(std::stoll(before["client"].get<std::string>().substr(1))));
        ASSERT_EQ(rename.exec(), 1);
    }
    EXPECT_EQ(m.batch_check({placed})[placed.path]["clientName"], "Renamed Client LLC");
}
