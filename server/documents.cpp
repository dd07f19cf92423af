// The document exchange of a shiftover: batch and single checks, uploads,
// the report and the finish.
#include "moves.h"
#include "util.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace zarvo {

namespace fs = std::filesystem;

// Where the document lands inside the client's Documents, Internal.
static std::string zarvo_folder(const std::string &path) {
    // Drops the first segment (the client's folder) and the last (the file name) and keeps what
    // lies between. For "Smith/2023/Tax/w2.pdf" the slashes found are at 5 and 14, so substr(6, 8)
    // gives "2023/Tax" and the result is "From TaxDome/2023/Tax".
    std::string folder = "From TaxDome";
    auto first = path.find('/');
    auto last = path.rfind('/');
    // With a single slash, as in "Smith/w2.pdf", first equals last and the base folder stands
    // alone. Without the last > first test the length would be -1, which wraps to a huge unsigned
    // number.
    if (first != std::string::npos && last > first) folder += "/" + path.substr(first + 1, last - first - 1);
    return folder;
}

// Runs the rules in a fixed order and stops at the first that applies: folder, account, import,
// file type, size. The client, its name and the folder are filled in only for state "ok", so a
// caller must test the state before it reads the client.
Placement Moves::place(const Model &m, const Firm &firm, const std::string &path, std::optional<std::int64_t> size) {
    Placement p;
    std::string top = drive_top_key(path);
    const ImportClient *client = nullptr;
    auto byname = top.empty() ? m.client_by_name.end() : m.client_by_name.find(top);
    if (byname != m.client_by_name.end()) {
        client = &m.clients[byname->second];
    } else {
        // No client carries the folder's name, so the choice made for that folder decides. It
        // holds either "skip" or the key of a client.
        auto d = m.folder_decisions.find(folder_id(top));
        if (d == m.folder_decisions.end()) {
            p.state = "refused";
            p.why =
                "Its folder names no client in the lists. Choose whose documents it holds on the Shiftover page in "
                "ZARVO, then run the app again.";
            return p;
        }
        if (d->second == "skip") {
            p.state = "skip";
            p.why = "Its folder was left out on the import.";
            return p;
        }
        auto k = m.client_by_key.find(d->second);
        if (k == m.client_by_key.end()) {
            p.state = "refused";
            p.why = "The client chosen for its folder is no longer in the lists.";
            return p;
        }
        client = &m.clients[k->second];
    }
    // Holds for both ways of finding the client: a folder assigned by hand to a left-out account
    // is skipped as well.
    if (client->action == "skip") {
        p.state = "skip";
        p.why = "Its account was left out on the import.";
        return p;
    }
    if (!client->imported || client->client_id == 0) {
        p.state = "refused";
        p.why = "Its client was not imported: add the client's list and import again from the Shiftover page in ZARVO.";
        return p;
    }
    std::string ext = drive_extension(path);
    // The comparison is exact, so the firm's refused types must be written the way drive_extension
    // returns them, without the dot that the message adds.
    for (const auto &t : firm.refused_types)
        if (t == ext) {
            p.state = "refused";
            p.why = "ZARVO does not accept ." + ext + " files.";
            return p;
        }
    // A megabyte here is 1,000,000 bytes and the limit itself still passes: with a limit of 100, a
    // file of 100,000,000 bytes is accepted and one of 100,000,001 is refused. An unknown size
    // skips the rule; upload() applies it again with the real byte count.
    if (size && *size > firm.max_file_mb * 1000000) {
        p.state = "refused";
        p.why = "It is larger than " + std::to_string(firm.max_file_mb) + " MB, the largest file ZARVO accepts.";
        return p;
    }
    // The "#" is part of the client's form in the answers. Code that needs the number back strips
    // it with substr(1).
    p.client = "#" + std::to_string(client->client_id);
    if (auto name = m.client_names.find(client->client_id); name != m.client_names.end()) p.client_name = name->second;
    p.folder = zarvo_folder(path);
    p.state = "ok";
    return p;
}

// A reason passed by the caller wins over the one in the placement; otherwise p.why is used, which
// is empty for documents that are already held.
static json item(const std::string &path, const std::string &state, const Placement &p, const std::string &why = {}) {
    return json{{"path", path},       {"state", state},
                {"client", p.client}, {"clientName", p.client_name},
                {"folder", p.folder}, {"why", why.empty() ? p.why : why}};
}

// The stored document of a path and content, if any: (id, client id, folder).
struct StoredDoc {
    std::int64_t id = 0;
    // 0 stands for a document without a client, as the queries turn NULL into 0.
    std::int64_t client_id = 0;
    std::string folder;
};

// Looks through the whole firm, not just one shiftover, so a document brought over by an earlier
// shiftover is found too. The hash must already be in lower case, as the callers make it, because
// it is compared as text.
static std::optional<StoredDoc> stored(SQLite::Database &db, std::int64_t firm, const std::string &path,
                                       const std::string &sha) {
    SQLite::Statement q(
        db, "SELECT id, COALESCE(client_id, 0), folder FROM documents WHERE firm_id = ? AND path = ? AND sha256 = ?");
    q.bind(1, firm);
    q.bind(2, path);
    q.bind(3, sha);
    if (!q.executeStep()) return std::nullopt;
    return StoredDoc{q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getString()};
}

// Tells where the document was recorded as stored, not where place() would put it today. State and
// reason stay at their defaults, and the name stays empty when the model has none for the client.
static Placement placement_of(const Model &m, const StoredDoc &d) {
    Placement p;
    p.folder = d.folder;
    if (d.client_id != 0) {
        p.client = "#" + std::to_string(d.client_id);
        if (auto name = m.client_names.find(d.client_id); name != m.client_names.end()) p.client_name = name->second;
    }
    return p;
}

static void remember_time(SQLite::Database &db, std::int64_t firm, const std::string &path,
                          std::optional<std::int64_t> mtime, std::int64_t doc) {
    // Without a modification time there is nothing a later batch check could match, so no row is
    // written.
    if (!mtime) return;
    SQLite::Statement q(db, "INSERT OR REPLACE INTO document_times(firm_id, path, mtime, document_id) VALUES(?,?,?,?)");
    q.bind(1, firm);
    q.bind(2, path);
    q.bind(3, *mtime);
    q.bind(4, doc);
    q.exec();
}

// A file renamed or moved in TaxDome Drive after it was brought over arrives again under its
// new path with the same content. The document this shiftover stored under a path its
// current listing no longer holds is that file: it moves to the new path and place instead
// of being stored a second time, and the old path is no longer counted. Nothing when there
// is no such document.
static std::optional<StoredDoc> adopt_renamed(SQLite::Database &db, std::int64_t firm, std::int64_t id,
                                              const std::string &path, const std::string &sha, const Placement &p,
                                              std::optional<std::int64_t> mtime) {
    // The NOT EXISTS part tells a rename from a copy. If a.pdf is stored and still listed, b.pdf
    // with the same content finds no row here and becomes a document of its own. Of several
    // candidates the one with the lowest id is taken, so the choice is repeatable.
    SQLite::Statement q(
        db,
        "SELECT d.id FROM documents d WHERE d.firm_id = ? AND d.sha256 = ? AND d.shiftover_id = ? "
        "AND NOT EXISTS(SELECT 1 FROM listing l WHERE l.shiftover_id = d.shiftover_id AND l.path = d.path) "
        "ORDER BY d.id LIMIT 1");
    q.bind(1, firm);
    q.bind(2, sha);
    q.bind(3, id);
    if (!q.executeStep()) return std::nullopt;
    // Needs a placement in state "ok": its client is "#" and a number, while substr(1) on an empty
    // client would throw.
    StoredDoc d{q.getColumn(0).getInt64(), parse_i64(p.client.substr(1)).value_or(0), p.folder};
    SQLite::Statement move(db, "UPDATE documents SET path = ?, client_id = ?, folder = ? WHERE id = ?");
    move.bind(1, path);
    move.bind(2, d.client_id);
    move.bind(3, d.folder);
    move.bind(4, d.id);
    move.exec();
    // Times recorded for the old path would still make a batch check answer "have" for it. The
    // delete goes by document id, so it has to run before remember_time, or it would take the new
    // row away as well.
    SQLite::Statement times(db, "DELETE FROM document_times WHERE document_id = ?");
    times.bind(1, d.id);
    times.exec();
    remember_time(db, firm, path, mtime, d.id);
    return d;
}

// Whether `key` was told "need" for this content under this path and its upload of it has
// not been answered whole since.
static bool asked_for(SQLite::Database &db, std::int64_t id, const std::string &key, const std::string &path,
                      const std::string &sha) {
    // The counter is raised by check() with each "need" and lowered by upload_answer_sent(), so a
    // value above 0 means that at least one request for the body is still open.
    SQLite::Statement q(
        db, "SELECT 1 FROM asked WHERE shiftover_id = ? AND key = ? AND path = ? AND sha256 = ? AND unanswered > 0");
    q.bind(1, id);
    q.bind(2, key);
    q.bind(3, path);
    q.bind(4, sha);
    return q.executeStep();
}

// Counts a document body that arrived whole. It arrived "again" when the server still holds
// this content under this path, had answered "stored" for it, whole, to a client of the
// firm, and had not asked the sending key for it: a client that keeps its promise asks
// first and is told "have". A key told "need" just before another run's upload of the same
// file was stored (a run ended while its body was on the way, whose "stored" no one read)
// was asked, and its body is no repetition.
static void count_upload(SQLite::Database &db, std::int64_t firm, std::int64_t id, const std::string &key,
                         const std::string &path, const std::string &sha, bool held) {
    // Stays false for content the server does not hold, since its body is needed whatever was
    // answered before.
    bool again = false;
    if (held) {
        SQLite::Statement q(
            db, "SELECT 1 FROM uploads WHERE firm_id = ? AND path = ? AND sha256 = ? AND stored_answers > 0 LIMIT 1");
        q.bind(1, firm);
        q.bind(2, path);
        q.bind(3, sha);
        again = q.executeStep() && !asked_for(db, id, key, path, sha);
    }
    // excluded.again is the 0 or 1 bound for this arrival. A row with received 2 and again 0
    // becomes 3 and 1 when a repeated body comes in, and 3 and 0 when the body was asked for.
    SQLite::Statement up(
        db,
        "INSERT INTO uploads(firm_id, shiftover_id, path, sha256, received, again) VALUES(?,?,?,?,1,?) "
        "ON CONFLICT(shiftover_id, path, sha256) DO UPDATE SET received = received + 1, again = again + "
        "excluded.again");
    up.bind(1, firm);
    up.bind(2, id);
    up.bind(3, path);
    up.bind(4, sha);
    up.bind(5, again ? 1 : 0);
    up.exec();
}

// Settles one "need" of this key and, for a "stored" answer, adds to the count that count_upload()
// reads to recognise a repeated body. Both changes are in one transaction, so neither is seen
// without the other.
void Moves::upload_answer_sent(std::int64_t firm, std::int64_t id, const std::string &key, const std::string &path,
                               const std::string &sha, bool stored) {
    store_.locked([&](SQLite::Database &db) {
        SQLite::Transaction t(db);
        SQLite::Statement answered(db,
                                   "UPDATE asked SET unanswered = unanswered - 1 "
                                   "WHERE shiftover_id = ? AND key = ? AND path = ? AND sha256 = ? AND unanswered > 0");
        SQLite::Statement done(
            db, "DELETE FROM asked WHERE shiftover_id = ? AND key = ? AND path = ? AND sha256 = ? AND unanswered <= 0");
        // The order matters: the count is lowered first, then a row that reached 0 is deleted. A
        // file asked for twice stands at 2, drops to 1 with the first answer, and loses its row
        // with the second.
        for (SQLite::Statement *q : {&answered, &done}) {
            q->bind(1, id);
            q->bind(2, key);
            q->bind(3, path);
            q->bind(4, sha);
            q->exec();
        }
        if (stored) {
            SQLite::Statement up(
                db,
                "INSERT INTO uploads(firm_id, shiftover_id, path, sha256, stored_answers) VALUES(?,?,?,?,1) "
                "ON CONFLICT(shiftover_id, path, sha256) DO UPDATE SET stored_answers = stored_answers + 1");
            up.bind(1, firm);
            up.bind(2, id);
            up.bind(3, path);
            up.bind(4, sha);
            up.exec();
        }
        t.commit();
    });
}

// Accepts lower-case digits only, so callers pass the text through ascii_lower first. This keeps
// one spelling per hash for the database comparisons and the blob path.
static bool is_sha256(const std::string &s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// An empty result means the path is not in this shiftover's listing, which is different from a
// listed file of 0 bytes.
static std::optional<std::int64_t> listed_size(SQLite::Database &db, std::int64_t id, const std::string &path) {
    SQLite::Statement q(db, "SELECT size FROM listing WHERE shiftover_id = ? AND path = ?");
    q.bind(1, id);
    q.bind(2, path);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getInt64();
}

// Stops the two states in which no documents are exchanged; any other status gives an empty result
// and the caller goes on.
static std::optional<Answer> need_importing(const std::string &status) {
    if (status == "draft") return fail(409, "The clients of this shiftover are not imported yet. Import them first.");
    if (status == "finished") return fail(409, "This shiftover is finished. Run the app again to start a new one.");
    return std::nullopt;
}

// Answers each file in the order sent. With a hash the result is "have" or "need"; without one it
// is "have" when path and time are known, otherwise "hash", which calls for a second check with
// the hash. In both forms "skip" and "refused" come straight from place().
Answer Moves::check(std::int64_t firm_id, std::int64_t id, const json &body, const std::string &key) {
    if (!body.is_object() || !body.contains("files") || !body["files"].is_array())
        return fail(400, "A check needs {\"files\": [...]}.");
    const json &files = body["files"];
    // Exactly 5,000 files still pass. The limit bounds the work done below while the store is
    // locked.
    if (files.size() > 5000) return fail(413, "At most 5,000 files can be checked at once.");
    // Every item is checked before anything is answered, so a bad item fails the whole request.
    for (const auto &f : files) {
        if (!f.is_object() || !f.contains("path") || !f["path"].is_string())
            return fail(400, "Every checked file needs a text \"path\".");
        if (!valid_drive_path(f["path"].get<std::string>()))
            return fail(400, "A checked path is not a relative TaxDome Drive path.");
        // A null time counts the same as a missing one. The hash has no such form: if the member
        // is present it must be a valid string.
        if (f.contains("mtime") && !f["mtime"].is_null() && !f["mtime"].is_number_integer())
            return fail(400, "\"mtime\" must be a whole number or null.");
        if (f.contains("sha256") &&
            (!f["sha256"].is_string() || !is_sha256(ascii_lower(f["sha256"].get<std::string>()))))
            return fail(400, "\"sha256\" must be 64 hexadecimal digits.");
    }
    auto firm = store_.firm(firm_id);
    if (!firm) return fail(404, "This firm is not known.");
    return store_.locked([&](SQLite::Database &db) {
        std::string status;
        if (auto e = find_shiftover(db, firm_id, id, &status)) return *e;
        if (auto e = need_importing(status)) return *e;
        // `kept` owns the model and `m` only refers into it, so `kept` has to live until the loop
        // is done.
        const auto kept = model(db, firm_id, id);
        const Model &m = *kept;
        // These statements are prepared once and reused for every file. Each is reset after its
        // step, because SQLite does not accept new bindings on a statement that is still running.
        SQLite::Statement by_time(
            db, "SELECT document_id FROM document_times WHERE firm_id = ? AND path = ? AND mtime = ?");
        SQLite::Statement doc(db, "SELECT COALESCE(client_id, 0), folder FROM documents WHERE id = ?");
        SQLite::Statement ask(db,
                              "INSERT INTO asked(shiftover_id, key, path, sha256, unanswered) VALUES(?,?,?,?,1) "
                              "ON CONFLICT(shiftover_id, key, path, sha256) DO UPDATE SET unanswered = unanswered + 1");
        // All times, moves and asks of the request are committed together. If anything throws in
        // the loop, the transaction is rolled back when it goes out of scope.
        SQLite::Transaction t(db);
        json out = json::array();
        for (const auto &f : files) {
            std::string path = f["path"];
            std::optional<std::int64_t> mtime;
            if (f.contains("mtime") && f["mtime"].is_number_integer()) mtime = f["mtime"].get<std::int64_t>();
            if (f.contains("sha256")) {  // single check: by content
                std::string sha = ascii_lower(f["sha256"].get<std::string>());
                // Comes before place(), so a document already held is "have" even if its client or
                // file type would be skipped or refused by now.
                if (auto d = stored(db, firm_id, path, sha)) {
                    remember_time(db, firm_id, path, mtime, d->id);  // a later batch check then says "have"
                    out.push_back(item(path, "have", placement_of(m, *d)));
                    continue;
                }
                // No bytes have arrived yet, so the size rule works with the listed size, or is
                // passed over when the path is not listed.
                Placement p = place(m, *firm, path, listed_size(db, id, path));
                if (p.state == "ok" && adopt_renamed(db, firm_id, id, path, sha, p, mtime)) {
                    out.push_back(item(path, "have", p));
                    continue;
                }
                if (p.state == "ok") {
                    // Notes that this key was told "need", so that count_upload() does not count
                    // the body it then sends as a repetition.
                    ask.bind(1, id);
                    ask.bind(2, key);
                    ask.bind(3, path);
                    ask.bind(4, sha);
                    ask.exec();
                    ask.reset();
                }
                // The internal state "ok" is turned into "need"; "skip" and "refused" go out
                // unchanged with their reason.
                out.push_back(item(path, p.state == "ok" ? "need" : p.state, p));
                continue;
            }
            if (mtime) {  // batch check: by path and time
                by_time.bind(1, firm_id);
                by_time.bind(2, path);
                by_time.bind(3, *mtime);
                // 0 serves as "no such record" here, and the file then falls through to the "hash"
                // answer below.
                std::int64_t doc_id = by_time.executeStep() ? by_time.getColumn(0).getInt64() : 0;
                by_time.reset();
                if (doc_id != 0) {
                    doc.bind(1, doc_id);
                    StoredDoc d{doc_id, 0, {}};
                    if (doc.executeStep())
                        d.client_id = doc.getColumn(0).getInt64(), d.folder = doc.getColumn(1).getString();
                    doc.reset();
                    out.push_back(item(path, "have", placement_of(m, d)));
                    continue;
                }
            }
            // Files that are left out or refused are told so at once, which spares the client from
            // hashing them.
            Placement p = place(m, *firm, path, listed_size(db, id, path));
            out.push_back(item(path, p.state == "ok" ? "hash" : p.state, p));
        }
        t.commit();
        return Answer{200, json{{"files", out}}};
    });
}

// Applies the same tests of shiftover and status as upload() does, but needs no file. An empty
// result means go on. upload() tests again, as the status can change between the two calls.
std::optional<Answer> Moves::upload_precheck(std::int64_t firm, std::int64_t id) {
    return store_.locked([&](SQLite::Database &db) -> std::optional<Answer> {
        std::string status;
        if (auto e = find_shiftover(db, firm, id, &status)) return e;
        return need_importing(status);
    });
}

// Makes a finished write durable: the file's bytes, then its directory entry.
static bool sync_path(const fs::path &p, bool directory) {
    // O_DIRECTORY makes the open fail if the path is not a directory. Reading rights are enough,
    // since the descriptor is only used for fsync.
    int fd = ::open(p.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0) return false;
    // The result is taken before the descriptor is closed, so it is closed whether or not the sync
    // worked.
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Works in three steps: the parameters are held against what arrived, the fate of the file is
// decided under the lock, and the blob is put in place without the lock before the record is
// written under it again. A skipped or refused file is still a 200 answer; its state is in the
// body.
Answer Moves::upload(std::int64_t firm_id, std::int64_t id, const std::map<std::string, std::string> &query,
                     const Received &got, const std::string &key) {
    // Removes the received file on every way out, early errors included. After a successful rename
    // nothing is left under the old path, and the error code keeps remove from throwing inside the
    // destructor.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            if (!p.empty()) fs::remove(p, ec);
        }
    } cleanup{got.file};
    auto param = [&](const char *k) -> std::optional<std::string> {
        auto it = query.find(k);
        if (it == query.end()) return std::nullopt;
        return it->second;
    };
    auto path = param("path");
    std::uint64_t size = 0;
    // Tells a missing or unreadable size from a real 0, so that an empty file can be uploaded.
    bool size_ok = false;
    if (auto text = param("size")) {
        auto v = parse_u64(*text);
        size_ok = v.has_value();
        size = v.value_or(0);
    }
    auto sha = param("sha256") ? std::optional<std::string>(ascii_lower(*param("sha256"))) : std::nullopt;
    std::optional<std::int64_t> mtime;
    if (param("mtime")) {
        mtime = parse_i64(*param("mtime"));
        if (!mtime) return fail(400, "\"mtime\" must be a whole number.");
    }
    if (!path || !valid_drive_path(*path)) return fail(400, "\"path\" must be a relative TaxDome Drive path.");
    if (!size_ok) return fail(400, "\"size\" must be the number of bytes sent.");
    if (!sha || !is_sha256(*sha)) return fail(400, "\"sha256\" must be 64 hexadecimal digits.");
    if (got.size != size)
        return fail(400, "The file arrived with " + std::to_string(got.size) + " bytes instead of " +
                             std::to_string(size) + ". Nothing was stored; send it again.");
    if (got.sha256 != *sha)
        return fail(400, "The file that arrived does not match its SHA-256. Nothing was stored; send it again.");
    auto firm = store_.firm(firm_id);
    if (!firm) return fail(404, "This firm is not known.");

    // Decide first, without holding the file: a document already here, left out or refused is not stored.
    Placement p;
    // Filled in by the decision below and used only at the end, to tell whether the file has
    // changed since it was listed.
    std::optional<std::int64_t> listed;
    // A returned answer ends the upload; an empty result means the content has to be stored. The
    // placement and the listed size are handed on through the captured variables.
    auto decided = store_.locked([&](SQLite::Database &db) -> std::optional<Answer> {
        std::string status;
        if (auto e = find_shiftover(db, firm_id, id, &status)) return e;
        if (auto e = need_importing(status)) return e;
        const auto kept = model(db, firm_id, id);
        const Model &m = *kept;
        // Looked up once and used twice: the count needs to know whether the content was here
        // before this body, and the branch below answers from the same result.
        const auto held = stored(db, firm_id, *path, *sha);
        // Must run before the "have" answer returns, or repeated bodies, the very case it counts,
        // would never be recorded.
        count_upload(db, firm_id, id, key, *path, *sha, held.has_value());
        if (auto d = held) {
            remember_time(db, firm_id, *path, mtime, d->id);
            json a = item(*path, "have", placement_of(m, *d));
            a["changed"] = false;
            return Answer{200, a};
        }
        // Uses the number of bytes received rather than the listed size, so a file that grew past
        // the limit after the listing is refused here.
        p = place(m, *firm, *path, static_cast<std::int64_t>(got.size));
        listed = listed_size(db, id, *path);
        if (p.state != "ok") {
            json a = item(*path, p.state, p);
            a["changed"] = false;
            return Answer{200, a};
        }
        // The move changes the document and its times in several statements; the transaction keeps
        // them together.
        SQLite::Transaction t(db);
        const bool adopted = adopt_renamed(db, firm_id, id, *path, *sha, p, mtime).has_value();
        t.commit();
        if (adopted) {
            json a = item(*path, "have", p);
            a["changed"] = false;
            return Answer{200, a};
        }
        return std::nullopt;
    });
    if (decided) return *decided;

    // The content is kept once under its SHA-256, written durably before the record points at it.
    fs::path blob = store_.blob_path(*sha);
    std::error_code ec;
    if (!fs::exists(blob, ec)) {
        // An error here is not looked at by itself: without the directory the rename below fails
        // and reports its own error.
        fs::create_directories(blob.parent_path(), ec);
        // The bytes are synced before the rename gives them their final name. In the other order a
        // crash could leave an incomplete file under a valid hash, and the exists test would then
        // accept it.
        if (!sync_path(got.file, false)) return fail(500, "The file could not be written to disk. Send it again.");
        fs::rename(got.file, blob, ec);
        if (ec) return fail(500, "The file could not be stored: " + ec.message());
        sync_path(blob.parent_path(), true);
    }
    // The lock was free while the blob was put in place, so another request may have recorded the
    // same document meanwhile. OR IGNORE lets that row stand instead of failing.
    return store_.locked([&](SQLite::Database &db) {
        SQLite::Transaction t(db);
        SQLite::Statement ins(
            db,
            "INSERT OR IGNORE INTO documents(firm_id, path, sha256, size, client_id, folder, shiftover_id, stored_ms) "
            "VALUES(?,?,?,?,?,?,?,?)");
        ins.bind(1, firm_id);
        ins.bind(2, *path);
        ins.bind(3, *sha);
        ins.bind(4, static_cast<std::int64_t>(got.size));
        // Only state "ok" gets this far, so the client has the form "#" and a number: "#42" gives
        // 42.
        ins.bind(5, parse_i64(p.client.substr(1)).value_or(0));
        ins.bind(6, p.folder);
        ins.bind(7, id);
        ins.bind(8, now_ms());
        // exec() returns the number of rows changed: 1 when this request added the document, 0
        // when the row was already there.
        bool fresh = ins.exec() == 1;
        // Read back in both cases, because the time has to point at the row that exists, whichever
        // request wrote it.
        auto d = stored(db, firm_id, *path, *sha);
        remember_time(db, firm_id, *path, mtime, d->id);
        t.commit();
        if (!fresh) {  // the same document arrived twice at once: the first one stored it
            json a = item(*path, "have", placement_of(*model(db, firm_id, id), *d));
            a["changed"] = false;
            return Answer{200, a};
        }
        // A path that is not listed has nothing to compare with and counts as unchanged. A file
        // listed with 1,000 bytes that arrives with 1,200 gives true.
        json a = item(*path, "stored", p);
        // Judged by size: the listing said how large the file was when TaxDome Drive was listed.
        a["changed"] = listed.has_value() && *listed != static_cast<std::int64_t>(got.size);
        return Answer{200, a};
    });
}

// Limits each of the two path lists on its own. The counters go on: with 12,000 missing files the
// count says 12,000 and the list holds the first 10,000 by path.
constexpr std::size_t max_listed_paths = 10000;  // keeps the report answer well under what the app reads

// Puts each listed path into exactly one group, so total equals here, left_out, refused_count and
// missing_count added up.
Moves::Tally Moves::tally(SQLite::Database &db, const Model &m, const Firm &firm) {
    Tally t;
    // A listed file counts as here once the firm has any document under its path, whatever its
    // content and whichever shiftover stored it.
    SQLite::Statement q(
        db,
        "SELECT l.path, l.size, EXISTS(SELECT 1 FROM documents d WHERE d.firm_id = ? AND d.path = l.path) "
        "FROM listing l WHERE l.shiftover_id = ? ORDER BY l.path");
    q.bind(1, m.firm_id);
    q.bind(2, m.id);
    while (q.executeStep()) {
        ++t.total;
        std::string path = q.getColumn(0).getString();
        // Tested before place(), so a document that is already stored stays "here" even if the
        // rules would refuse it now.
        if (q.getColumn(2).getInt() != 0) {
            ++t.here;
            continue;
        }
        Placement p = place(m, firm, path, q.getColumn(1).getInt64());
        if (p.state == "skip")
            ++t.left_out;
        else if (p.state == "refused") {
            ++t.refused_count;
            if (t.refused.size() < max_listed_paths) t.refused.push_back(json{{"path", path}, {"why", p.why}});
        } else {
            ++t.missing_count;
            if (t.missing.size() < max_listed_paths) t.missing.push_back(path);
        }
    }
    return t;
}

// Only reads, and does not call need_importing(), so a report can be had in every status, draft
// and finished included.
Answer Moves::report(std::int64_t firm_id, std::int64_t id) {
    auto firm = store_.firm(firm_id);
    if (!firm) return fail(404, "This firm is not known.");
    return store_.locked([&](SQLite::Database &db) {
        std::string status;
        if (auto e = find_shiftover(db, firm_id, id, &status)) return *e;
        Tally t = tally(db, *model(db, firm_id, id), *firm);
        return Answer{200, json{{"here", t.here},
                                {"total", t.total},
                                {"missingCount", t.missing_count},
                                {"refusedCount", t.refused_count},
                                {"leftOutFiles", t.left_out},
                                {"missing", t.missing},
                                {"refused", t.refused},
                                {"status", status}}};
    });
}

// Can be called again: for a finished shiftover the checks and the update are passed over, and the
// answer carries freshly counted numbers.
Answer Moves::finish(std::int64_t firm_id, std::int64_t id, const json &body) {
    if (!body.is_object()) return fail(400, "Finishing needs {\"acceptRefused\": true or false}.");
    if (body.contains("acceptRefused") && !body["acceptRefused"].is_boolean())
        return fail(400, "\"acceptRefused\" must be true or false.");
    // A missing member reads as false, so refused files block the finish unless the request agrees
    // to them.
    bool accept = body.value("acceptRefused", false);
    auto firm = store_.firm(firm_id);
    if (!firm) return fail(404, "This firm is not known.");
    return store_.locked([&](SQLite::Database &db) {
        std::string status;
        if (auto e = find_shiftover(db, firm_id, id, &status)) return *e;
        if (status == "draft") return fail(409, "The clients of this shiftover are not imported yet.");
        Tally t = tally(db, *model(db, firm_id, id), *firm);
        if (status != "finished") {
            // Missing files cannot be waived, whatever acceptRefused says; only refused ones can.
            // Left-out files never block.
            if (t.missing_count > 0)
                return fail(409, std::to_string(t.missing_count) + (t.missing_count == 1 ? " file is" : " files are") +
                                     " not in ZARVO yet. Send them before finishing.");
            if (t.refused_count > 0 && !accept)
                return fail(409, std::to_string(t.refused_count) +
                                     (t.refused_count == 1 ? " file was" : " files were") +
                                     " not accepted. Agree to leave them in TaxDome to finish.");
            SQLite::Statement st(db, "UPDATE shiftovers SET status = 'finished' WHERE id = ?");
            st.bind(1, id);
            st.exec();
            models_changed();
        }
        // The status is written out as a constant because the variable still holds the value read
        // before the update.
        return Answer{200, json{{"here", t.here},
                                {"total", t.total},
                                {"leftOutFiles", t.left_out},
                                {"refusedCount", t.refused_count},
                                {"status", "finished"}}};
    });
}

}  // namespace zarvo
