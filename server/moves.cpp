/*
 * Carries a shiftover from its uploaded account lists and drive listing, through the user's
 * choices, to the import of its clients. Methods that answer for one shiftover look it up under
 * the store's lock with find_shiftover, which also turns away another firm's id. build_model is
 * the centre: it works out clients and folders afresh from the stored rows and choices, preview
 * shows the result, put_decisions checks new choices against it and import writes it. Choices can
 * change only while the status is "draft", and import ends that state. Changes to lists, choices
 * or clients made here are followed by models_changed(), because model() keeps its results between
 * calls.
 */
#include "moves.h"

#include "listing.h"
#include "tables.h"
#include "util.h"

#include <fstream>
#include <set>

namespace zarvo {

namespace fs = std::filesystem;

// The refusals in this file have one shape, {"detail": text}, and are returned as values, not
// thrown.
Answer fail(int status, const std::string &detail) { return Answer{status, json{{"detail", detail}}}; }

// The id comes from the folder's key alone, so a choice saved under it still fits after a new
// listing with the same folder. The leading letter keeps folder ids and client keys apart.
std::string folder_id(const std::string &top_key) { return 'f' + sha256_hex(top_key).substr(0, 12); }
std::string client_key(const std::string &key_text) { return 'c' + sha256_hex(key_text).substr(0, 12); }

// An empty result means found; otherwise the value is the answer to send. status is written only
// when the shiftover was found, and may be left null.
std::optional<Answer> find_shiftover(SQLite::Database &db, std::int64_t firm, std::int64_t id, std::string *status) {
    SQLite::Statement q(db, "SELECT firm_id, status FROM shiftovers WHERE id = ?");
    q.bind(1, id);
    // Another firm's shiftover is answered exactly like one that does not exist.
    if (!q.executeStep() || q.getColumn(0).getInt64() != firm)
        return fail(
            404, "There is no shiftover " + std::to_string(id) + " in this firm. Start again from the Shiftover app.");
    if (status) *status = q.getColumn(1).getString();
    return std::nullopt;
}

// Reads columns by position: a query given to it must begin with id, status, from_app, created_ms
// and source. record() adds its extra column after these.
static json summary(SQLite::Statement &q) {
    return json{{"id", q.getColumn(0).getInt64()},
                {"status", q.getColumn(1).getString()},
                {"fromApp", q.getColumn(2).getInt() != 0},
                {"createdAt", iso_time(q.getColumn(3).getInt64())},
                {"source", q.getColumn(4).getString()}};
}

Answer Moves::list_shiftovers(std::int64_t firm) {
    return store_.locked([&](SQLite::Database &db) {
        SQLite::Statement q(
            db, "SELECT id, status, from_app, created_ms, source FROM shiftovers WHERE firm_id = ? ORDER BY id DESC");
        q.bind(1, firm);
        // Made as an array so that a firm without shiftovers gets [] and not null.
        json sessions = json::array();
        while (q.executeStep()) sessions.push_back(summary(q));
        return Answer{200, json{{"sessions", sessions}}};
    });
}

Answer Moves::create_shiftover(std::int64_t firm, const json &body) {
    // The order of the tests matters: looking up a member is only valid once the body is known to
    // be an object that has it.
    if (!body.is_object() || !body.contains("source") || !body["source"].is_string())
        return fail(400, "A new shiftover needs {\"source\": \"taxdome\"}.");
    if (body["source"] != "taxdome") return fail(400, "Only shiftovers from TaxDome are known.");
    return store_.locked([&](SQLite::Database &db) {
        SQLite::Statement ins(db,
                              "INSERT INTO shiftovers(firm_id, status, from_app, created_ms, source) VALUES(?, "
                              "'draft', 1, ?, 'taxdome')");
        ins.bind(1, firm);
        ins.bind(2, now_ms());
        ins.exec();
        // Read under the same lock as the insert, so no other insert through this store can come
        // between.
        std::int64_t id = db.getLastInsertRowid();
        json rec = record(db, id);
        return Answer{200, rec};
    });
}

// The row must exist, as the result of the first step is not looked at. Callers have just inserted
// the shiftover or found it with find_shiftover, under the same lock.
json Moves::record(SQLite::Database &db, std::int64_t id) {
    SQLite::Statement q(db,
                        "SELECT id, status, from_app, created_ms, source, listing_name FROM shiftovers WHERE id = ?");
    q.bind(1, id);
    q.executeStep();
    json rec = summary(q);
    std::string listing_name = q.getColumn(5).getString();
    json files = json::array();
    SQLite::Statement f(db, "SELECT id, name, kind, rows, size FROM list_files WHERE shiftover_id = ? ORDER BY id");
    f.bind(1, id);
    while (f.executeStep()) {
        json file{{"id", f.getColumn(0).getInt64()},
                  {"name", f.getColumn(1).getString()},
                  {"rows", f.getColumn(3).getInt64()},
                  {"size", f.getColumn(4).getInt64()}};
        // The kind is null for a file that was kept without being recognised as a list.
        file["kind"] = f.getColumn(2).isNull() ? json(nullptr) : json(f.getColumn(2).getString());
        files.push_back(file);
    }
    rec["files"] = files;
    // Without GROUP BY this gives one row even when nothing is listed; COALESCE turns the NULL sum
    // of no rows into 0.
    SQLite::Statement l(db, "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM listing WHERE shiftover_id = ?");
    l.bind(1, id);
    l.executeStep();
    rec["listing"] = json{
        {"name", listing_name}, {"files", l.getColumn(0).getInt64()}, {"bytes", l.getColumn(1).getInt64()}};
    return rec;
}

Answer Moves::get_shiftover(std::int64_t firm, std::int64_t id) {
    return store_.locked([&](SQLite::Database &db) {
        if (auto e = find_shiftover(db, firm, id)) return *e;
        return Answer{200, record(db, id)};
    });
}

// The answer holds only for the moment of the lock. That is why the other methods look the
// shiftover up again inside their own.
std::optional<Answer> Moves::known(std::int64_t firm, std::int64_t id) {
    return store_.locked([&](SQLite::Database &db) { return find_shiftover(db, firm, id); });
}

// Works in any status. The database goes first and the list files follow after the commit, so a
// failure before the commit loses no file that a row still names.
Answer Moves::delete_shiftover(std::int64_t firm, std::int64_t id) {
    std::vector<std::int64_t> files;
    Answer a = store_.locked([&](SQLite::Database &db) {
        if (auto e = find_shiftover(db, firm, id)) return *e;
        // The transaction's destructor rolls back unless commit() was reached, so an exception
        // leaves documents, clients and the shiftover as they were.
        SQLite::Transaction t(db);
        SQLite::Statement f(db, "SELECT id FROM list_files WHERE shiftover_id = ?");
        f.bind(1, id);
        while (f.executeStep()) files.push_back(f.getColumn(0).getInt64());
        // Documents already brought over stay with the firm; only the move's own record goes.
        SQLite::Statement d1(db, "UPDATE documents SET shiftover_id = NULL WHERE shiftover_id = ?");
        d1.bind(1, id);
        d1.exec();
        SQLite::Statement d2(db, "UPDATE clients SET shiftover_id = NULL WHERE shiftover_id = ?");
        d2.bind(1, id);
        d2.exec();
        SQLite::Statement del(db, "DELETE FROM shiftovers WHERE id = ?");
        del.bind(1, id);
        del.exec();
        t.commit();
        models_changed();
        return Answer{200, json{{"deleted", id}}};
    });
    std::error_code ec;
    // files is empty when the shiftover was refused, so nothing is removed then. An error here is
    // ignored: what remains is a file without a row.
    for (auto f : files) fs::remove(store_.list_dir / std::to_string(f), ec);
    return a;
}

// Recognising and hashing the file happen before the lock is taken, so other requests don't wait
// for them. Whatever answer is returned, received is gone afterwards: moved into list_dir or
// removed.
Answer Moves::add_list_file(std::int64_t firm, std::int64_t id, const std::string &name, const fs::path &received) {
    std::error_code ec;
    std::uint64_t size = fs::file_size(received, ec);
    Recognised r = recognise_list(received, store_.tmp_dir);
    std::string sha;
    {
        Sha256 h;
        std::ifstream in(received, std::ios::binary);
        // The last read normally comes up short and fails, yet gcount() still tells what arrived:
        // 70,000 bytes are hashed as 65,536 and then 4,464. The next read brings 0 and ends the
        // loop.
        char buf[65536];
        while (in.read(buf, sizeof buf) || in.gcount() > 0) h.update(buf, static_cast<std::size_t>(in.gcount()));
        sha = h.hex_digest();
    }
    std::int64_t file_id = 0;
    Answer a = store_.locked([&](SQLite::Database &db) {
        std::string status;
        if (auto e = find_shiftover(db, firm, id, &status)) return *e;
        // Only "finished" closes the lists; a file can still be added in status "importing".
        if (status == "finished") return fail(409, "This shiftover is finished; start a new one to add lists.");
        SQLite::Transaction t(db);
        SQLite::Statement ins(
            db, "INSERT INTO list_files(shiftover_id, name, kind, rows, size, sha256) VALUES(?,?,?,?,?,?)");
        ins.bind(1, id);
        ins.bind(2, name);
        // bind(3) without a value stores NULL, which record() later returns as a null kind.
        if (r.kind)
            ins.bind(3, *r.kind);
        else
            ins.bind(3);
        ins.bind(4, r.rows);
        ins.bind(5, static_cast<std::int64_t>(size));
        ins.bind(6, sha);
        ins.exec();
        file_id = db.getLastInsertRowid();
        SQLite::Statement acc(
            db, "INSERT INTO accounts(list_file_id, ord, name, email, phone, city, state) VALUES(?,?,?,?,?,?,?)");
        // Keeps the order of the rows in the list. build_model reads them back by it, and there
        // the first row of a name decides the spelling.
        std::int64_t ord = 0;
        for (const auto &ac : r.accounts) {
            acc.bind(1, file_id);
            acc.bind(2, ord++);
            acc.bind(3, ac.name);
            acc.bind(4, ac.email);
            acc.bind(5, ac.phone);
            acc.bind(6, ac.city);
            acc.bind(7, ac.state);
            acc.exec();
            // Makes the statement ready to run again. The old bindings survive a reset, so all
            // seven are set anew in each round.
            acc.reset();
        }
        // The list is kept beside the database before the record says it exists.
        fs::path dest = store_.list_dir / std::to_string(file_id);
        // A failed rename throws before the commit, and the rows are rolled back with the
        // transaction. Both paths must be on one file system, as a rename can't cross to another.
        fs::rename(received, dest);
        t.commit();
        models_changed();
        return Answer{200, record(db, id)};
    });
    // Clears away the upload after a refusal. After a success the file has already been moved, and
    // the removal finds nothing.
    fs::remove(received, ec);
    return a;
}

Answer Moves::delete_list_file(std::int64_t firm, std::int64_t id, std::int64_t file_id) {
    Answer a = store_.locked([&](SQLite::Database &db) {
        if (auto e = find_shiftover(db, firm, id)) return *e;
        SQLite::Statement del(db, "DELETE FROM list_files WHERE id = ? AND shiftover_id = ?");
        del.bind(1, file_id);
        del.bind(2, id);
        // exec() returns the number of rows deleted. A list file of another shiftover matches no
        // row because of the second condition, and is answered like one that doesn't exist.
        if (del.exec() != 1) return fail(404, "This shiftover has no list file " + std::to_string(file_id) + ".");
        models_changed();
        return Answer{200, record(db, id)};
    });
    // The file goes only after its row is gone, so no row is left naming a missing file.
    if (a.status == 200) {
        std::error_code ec;
        fs::remove(store_.list_dir / std::to_string(file_id), ec);
    }
    return a;
}

Answer Moves::put_listing(std::int64_t firm_id, std::int64_t id, const fs::path &body_file) {
    auto firm = store_.firm(firm_id);
    if (!firm) return fail(404, "This firm is not known.");
    std::map<std::string, std::int64_t> refused;
    std::int64_t too_big = 0;
    // Megabytes are decimal here as well: a limit of 100 means 100,000,000 bytes.
    const std::uint64_t max_bytes = static_cast<std::uint64_t>(firm->max_file_mb) * 1000000ull;
    return store_.locked([&](SQLite::Database &db) {
        std::string status;
        if (auto e = find_shiftover(db, firm_id, id, &status)) return *e;
        if (status == "finished")
            return fail(409, "This shiftover is finished; start a new one to list TaxDome Drive again.");
        // One transaction: a listing that fails half-way leaves the earlier one in place.
        SQLite::Transaction t(db);
        SQLite::Statement del(db, "DELETE FROM listing WHERE shiftover_id = ?");
        del.bind(1, id);
        del.exec();
        // With OR REPLACE a row that collides with an earlier one under a unique key takes its
        // place instead of failing the listing. r.files still counts both entries.
        SQLite::Statement ins(db, "INSERT OR REPLACE INTO listing(shiftover_id, path, size, top) VALUES(?,?,?,?)");
        std::set<std::string> types(firm->refused_types.begin(), firm->refused_types.end());
        // A text returned from here stops the reading and comes back as r.error; the empty text at
        // the end means go on.
        ListingRead r = read_listing(body_file, [&](const std::string &path, std::uint64_t size) -> std::string {
            // The quoted path is cut at 200 bytes, which may split a character, so the piece
            // passes through utf8_from_bytes before it enters the JSON answer.
            if (!valid_drive_path(path))
                return "The listing holds a path that is not a relative TaxDome Drive path: " +
                       utf8_from_bytes(path.substr(0, 200));
            // The column is a signed 64-bit integer, and the cast below would turn 2^63 into a
            // negative size.
            if (size > static_cast<std::uint64_t>(INT64_MAX)) return "A listed size is too large.";
            ins.bind(1, id);
            ins.bind(2, path);
            ins.bind(3, static_cast<std::int64_t>(size));
            ins.bind(4, drive_top_key(path));
            ins.exec();
            ins.reset();
            std::string ext = drive_extension(path);
            // Each file falls into one count at most: a refused type is not also counted as too
            // big. With a limit of 100 MB, a file of exactly 100,000,000 bytes passes and one byte
            // more is counted. Files of both kinds stay in the listing, as the counts only inform
            // the user.
            if (types.count(ext))
                ++refused[ext];
            else if (size > max_bytes)
                ++too_big;
            return {};
        });
        // Returning without a commit brings back the rows deleted above.
        if (!r.ok) return fail(400, r.error);
        SQLite::Statement name(db, "UPDATE shiftovers SET listing_name = ? WHERE id = ?");
        name.bind(1, r.name);
        name.bind(2, id);
        name.exec();
        // No models_changed() is needed after this: the models that model() keeps are built
        // without folders and read nothing of the listing.
        t.commit();
        json types_json = json::array();
        // Goes through the firm's own list so that the answer keeps its order, and names only the
        // types that were met.
        for (const auto &type : firm->refused_types)
            if (refused.count(type)) types_json.push_back(json{{"type", type}, {"files", refused[type]}});
        return Answer{200, json{{"files", r.files},
                                {"refusedTypes", types_json},
                                {"tooBig", too_big},
                                {"maxFileMb", firm->max_file_mb}}};
    });
}

static std::vector<std::string> split_list(const std::string &cell) {
    std::vector<std::string> out;
    std::string cur;
    // The added comma closes the last piece, so no extra step is needed after the loop. "a; b,,c"
    // gives a, b and c; an empty cell gives nothing.
    for (char c : cell + ",") {
        if (c == ',' || c == ';' || c == '\n') {
            std::string t = trim(cur);
            if (!t.empty()) out.push_back(t);
            cur.clear();
        } else
            cur.push_back(c);
    }
    return out;
}

// The caller must hold the lock and have found the shiftover, since the first step is not checked.
// Without with_folders the folders and document totals stay empty, and m.decisions holds the
// stored choices unpruned.
Model Moves::build_model(SQLite::Database &db, std::int64_t firm, std::int64_t id, bool with_folders) {
    Model m;
    m.id = id;
    m.firm_id = firm;
    SQLite::Statement s(db, "SELECT status, decisions FROM shiftovers WHERE id = ?");
    s.bind(1, id);
    s.executeStep();
    m.status = s.getColumn(0).getString();
    // With exceptions switched off, unreadable text gives a value that is not an object, and the
    // next line replaces it with an empty one.
    m.decisions = json::parse(s.getColumn(1).getString(), nullptr, false);
    if (!m.decisions.is_object()) m.decisions = json::object();
    json client_decisions = m.decisions.value("clients", json::object());
    json folder_decisions = m.decisions.value("folders", json::object());

    // The accounts of every Accounts list, one client per name.
    SQLite::Statement a(
        db,
        "SELECT a.name, a.email, a.phone, a.city, a.state FROM accounts a JOIN list_files f ON a.list_file_id = f.id "
        "WHERE f.shiftover_id = ? ORDER BY f.id, a.ord");
    a.bind(1, id);
    while (a.executeStep()) {
        std::string name = a.getColumn(0).getString();
        // Rows are joined into one client by this key, across all lists of the shiftover. The
        // first row fixes the client's name and place; later ones add emails and phones and fill
        // in a city or state still blank.
        std::string nk = name_key(name);
        auto it = m.client_by_name.find(nk);
        if (it == m.client_by_name.end()) {
            ImportClient c;
            c.key = client_key(nk);
            c.name = trim(name);
            c.city = a.getColumn(3).getString();
            c.state = a.getColumn(4).getString();
            // Both maps hold positions in m.clients, not pointers, because push_back may move the
            // elements. The position is taken before the push, so it is that of the new client.
            it = m.client_by_name.emplace(nk, m.clients.size()).first;
            m.client_by_key[c.key] = m.clients.size();
            m.clients.push_back(std::move(c));
        }
        ImportClient &c = m.clients[it->second];
        // Compared exactly, so two spellings that differ in case both stay here; the matching
        // further down lowers the case.
        for (auto &e : split_list(a.getColumn(1).getString()))
            if (std::find(c.emails.begin(), c.emails.end(), e) == c.emails.end()) c.emails.push_back(e);
        for (auto &p : split_list(a.getColumn(2).getString()))
            if (std::find(c.phones.begin(), c.phones.end(), p) == c.phones.end()) c.phones.push_back(p);
        if (c.city.empty()) c.city = a.getColumn(3).getString();
        if (c.state.empty()) c.state = a.getColumn(4).getString();
    }

    std::map<std::string, std::pair<std::string, std::int64_t>> imported;  // key -> (action, client id)
    // import() writes one row per client of the model, with client_id 0 for a client that was
    // skipped.
    SQLite::Statement im(db, "SELECT client_key, client_id FROM imported WHERE shiftover_id = ?");
    im.bind(1, id);
    while (im.executeStep()) imported[im.getColumn(0).getString()] = {"", im.getColumn(1).getInt64()};

    // Clients that this shiftover created are left out, or they would match the very list they
    // came from. The IS NULL test is needed because in SQL a comparison with NULL is never true,
    // and clients without a shiftover would drop out.
    SQLite::Statement by_name(db,
                              "SELECT id, name, email FROM clients WHERE firm_id = ? AND name_key = ? AND "
                              "(shiftover_id IS NULL OR shiftover_id <> ?) ORDER BY id");
    SQLite::Statement by_email(db,
                               "SELECT id, name, email FROM clients WHERE firm_id = ? AND email = ? AND email <> '' "
                               "AND (shiftover_id IS NULL OR shiftover_id <> ?) ORDER BY id");
    // The firm's id in the condition keeps a client of another firm from being taken as a target.
    SQLite::Statement client_of(db, "SELECT name, shiftover_id FROM clients WHERE id = ? AND firm_id = ?");
    for (auto &c : m.clients) {
        // After the import a client's fate is fixed: no matching is needed.
        if (auto imp = imported.find(c.key); imp != imported.end()) {
            c.imported = true;
            c.client_id = imp->second.second;
            if (c.client_id == 0)
                c.action = "skip";
            else {
                client_of.bind(1, c.client_id);
                client_of.bind(2, firm);
                // A client that carries this shiftover's id was created by its import and shows as
                // "new"; any other shows as "into". The columns are read before the reset below,
                // which ends the row.
                bool created_here = client_of.executeStep() && !client_of.getColumn(1).isNull() &&
                                    client_of.getColumn(1).getInt64() == id;
                client_of.reset();
                c.action = created_here ? "new" : "into";
            }
            continue;
        }
        std::set<std::string> emails;
        for (auto &e : c.emails) emails.insert(ascii_lower(e));
        // Keyed by id, so a client found by both name and email is offered once. The name pass
        // comes first and the email pass only adds ids not yet present, so the fuller reason
        // stays.
        std::map<std::int64_t, std::pair<std::string, std::string>> cands;  // id -> (name, why)
        std::vector<std::int64_t> exact;
        by_name.bind(1, firm);
        by_name.bind(2, name_key(c.name));
        by_name.bind(3, id);
        while (by_name.executeStep()) {
            std::int64_t cid = by_name.getColumn(0).getInt64();
            // split_list drops empty pieces, so the set holds no empty email, and a client on file
            // without one can't match here.
            bool same_email = emails.count(ascii_lower(by_name.getColumn(2).getString())) > 0;
            if (same_email) exact.push_back(cid);
            cands[cid] = {by_name.getColumn(1).getString(), same_email ? "Same name and email" : "Same name"};
        }
        by_name.reset();
        for (const auto &e : emails) {
            by_email.bind(1, firm);
            by_email.bind(2, e);
            by_email.bind(3, id);
            while (by_email.executeStep()) {
                std::int64_t cid = by_email.getColumn(0).getInt64();
                if (!cands.count(cid)) cands[cid] = {by_email.getColumn(1).getString(), "Same email"};
            }
            by_email.reset();
        }
        for (const auto &[cid, nw] : cands)
            c.candidates.push_back(json{{"id", std::to_string(cid)}, {"name", nw.first}, {"why", nw.second}});
        // Only a single match on both name and email is settled without asking. If client 4 shares
        // the name and client 9 shares name and email, the action is "into" 9. With client 4
        // alone, or with two full matches, it is "decide", and with no candidate "new".
        if (exact.size() == 1) {
            c.action = "into";
            c.client_id = exact[0];
        } else
            c.action = cands.empty() ? "new" : "decide";

        // The user's choice overrides the proposal above, while the candidates stay listed. An id
        // that no longer belongs to the firm is ignored, and the proposal stands.
        auto d = client_decisions.find(c.key);
        if (d != client_decisions.end() && d->is_string()) {
            std::string v = *d;
            if (v == "new" || v == "skip")
                c.action = v, c.client_id = 0;
            else if (auto cid = parse_i64(v)) {
                client_of.bind(1, *cid);
                client_of.bind(2, firm);
                if (client_of.executeStep()) c.action = "into", c.client_id = *cid;
                client_of.reset();
            }
        }
    }

    // Taken over without a check; whether a choice still applies is tested below, when the folders
    // are built.
    for (auto it = folder_decisions.begin(); it != folder_decisions.end(); ++it)
        if (it->is_string()) m.folder_decisions[it.key()] = it->get<std::string>();

    SQLite::Statement names(db, "SELECT id, name FROM clients WHERE firm_id = ?");
    names.bind(1, firm);
    while (names.executeStep()) m.client_names.emplace(names.getColumn(0).getInt64(), names.getColumn(1).getString());

    if (with_folders) {
        json kept_folders = json::object();
        // Each top-level folder's files, counted in one pass over the listing: the listing
        // keeps no index by folder, which would double the work of storing a large one.
        struct Group {
            std::string first_piece;  // the folder's name as first listed, in byte order
            std::int64_t count = 0, bytes = 0;
        };
        std::map<std::string, Group> groups;  // by top key, in byte order
        SQLite::Statement f(db, "SELECT path, size FROM listing WHERE shiftover_id = ?");
        f.bind(1, id);
        while (f.executeStep()) {
            const char *path = f.getColumn(0).getText();
            // The view points into memory that SQLite may reuse at the next step, so whatever must
            // outlast this round is copied into a string.
            const std::string_view text(path, static_cast<std::size_t>(f.getColumn(0).getBytes()));
            const auto slash = text.find('/');
            // A path without a slash lies at the top of the drive. It gets an empty piece and is
            // counted in the group with the empty key.
            const std::string_view piece = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
            Group &g = groups[piece.empty() ? std::string() : name_key(piece)];
            // Of several spellings under one key the smallest in byte order is kept, so the name
            // doesn't depend on the order of rows: "ACME" comes before "Acme". The test for a
            // count of 0 is needed because nothing sorts before the initial empty text.
            if (g.count == 0 || piece < g.first_piece) g.first_piece = std::string(piece);
            ++g.count;
            g.bytes += f.getColumn(1).getInt64();
        }
        for (const auto &[top, g] : groups) {
            m.documents += g.count;
            m.document_bytes += g.bytes;
            // A folder named like a client needs no choice, but its files were added to the totals
            // first. The group of files at the top never belongs to a client by name, so it always
            // becomes a folder to decide on.
            if (!top.empty() && m.client_by_name.count(top)) continue;
            ImportFolder folder;
            folder.id = folder_id(top);
            folder.name = top.empty() ? "Files at the top of TaxDome Drive" : trim(g.first_piece);
            folder.count = g.count;
            folder.bytes = g.bytes;
            auto d = m.folder_decisions.find(folder.id);
            // A choice of a client that is no longer in the lists leaves the folder open again.
            if (d != m.folder_decisions.end() && (d->second == "skip" || m.client_by_key.count(d->second))) {
                folder.decision = d->second;
                kept_folders[folder.id] = d->second;
            }
            m.folders.push_back(std::move(folder));
        }
        // Choices for clients or folders that are no longer in the model (a list removed, a
        // folder that now names a client) are let go: they are neither echoed nor kept.
        json kept_clients = json::object();
        for (auto it = client_decisions.begin(); it != client_decisions.end(); ++it)
            if (m.client_by_key.count(it.key())) kept_clients[it.key()] = it.value();
        m.decisions = json{{"clients", kept_clients}, {"folders", kept_folders}};
    }
    return m;
}

std::shared_ptr<const Model> Moves::model(SQLite::Database &db, std::int64_t firm, std::int64_t id) {
    // SQLite changes this number when another connection commits, such as a command run beside the
    // server. Commits of this connection don't change it, which is why the methods here call
    // models_changed() themselves.
    const std::int64_t version = db.execAndGet("PRAGMA data_version").getInt64();
    // Creates an empty entry on first use, so the test for a null model below covers a shiftover
    // not seen before.
    KeptModel &kept = models_[{firm, id}];
    if (!kept.model || kept.data_version != version) {
        // Built without folders, so its folder list and document totals are empty. The shared
        // pointer lets a caller go on reading an old model after a newer one has taken its place
        // here.
        kept.model = std::make_shared<const Model>(build_model(db, firm, id, false));
        kept.data_version = version;
    }
    return kept.model;
}

// Clients with the action "skip" enter no count: one new, one into and one skipped client give new
// 1, into 1 and decide 0, though all three are listed.
json Moves::preview_json(const Model &m) {
    std::int64_t n_new = 0, n_into = 0, n_decide = 0, open = 0;
    json clients = json::array();
    for (const auto &c : m.clients) {
        if (c.action == "new")
            ++n_new;
        else if (c.action == "into")
            ++n_into;
        else if (c.action == "decide")
            ++n_decide;
        json fate{{"action", c.action}};
        // Written as text, like the ids of the candidates, and put_decisions expects it back in
        // that form. 0 means that there is no target, and the member is left out.
        if (c.client_id != 0) fate["clientId"] = std::to_string(c.client_id);
        clients.push_back(json{{"key", c.key},
                               {"name", c.name},
                               {"fate", fate},
                               {"candidates", c.candidates},
                               {"emails", c.emails},
                               {"phones", c.phones},
                               {"city", c.city},
                               {"state", c.state}});
    }
    json folders = json::array();
    for (const auto &f : m.folders) {
        // A folder is open as long as it has no choice, and import refuses to run while one is.
        bool is_open = f.decision.empty();
        if (is_open) ++open;
        json folder{{"id", f.id}, {"name", f.name}, {"count", f.count}, {"bytes", f.bytes}, {"open", is_open}};
        if (!f.decision.empty()) folder["client"] = f.decision;
        folders.push_back(folder);
    }
    json decisions{{"clients", m.decisions.value("clients", json::object())},
                   {"folders", m.decisions.value("folders", json::object())}};
    return json{{"id", m.id},
                {"status", m.status},
                {"counts",
                 {{"new", n_new},
                  {"into", n_into},
                  {"decide", n_decide},
                  {"foldersOpen", open},
                  {"documents", m.documents},
                  {"documentBytes", m.document_bytes}}},
                {"clients", clients},
                {"folders", folders},
                {"decisions", decisions}};
}

Answer Moves::preview(std::int64_t firm, std::int64_t id) {
    return store_.locked([&](SQLite::Database &db) {
        if (auto e = find_shiftover(db, firm, id)) return *e;
        // Always built anew with folders, since the models kept by model() have none.
        return Answer{200, preview_json(build_model(db, firm, id, true))};
    });
}

Answer Moves::put_decisions(std::int64_t firm, std::int64_t id, const json &body) {
    // The shape is checked in full before the lock, so the conversions to text further down can't
    // throw.
    if (!body.is_object()) return fail(400, "The choices must be a JSON object with \"clients\" and \"folders\".");
    for (const auto &[member, value] : body.items()) {
        if (member != "clients" && member != "folders")
            return fail(400, "Unknown member \"" + member + "\" in the choices.");
        if (!value.is_object()) return fail(400, "\"" + member + "\" must be an object.");
        for (const auto &[k, v] : value.items())
            if (!v.is_string()) return fail(400, "The choice for \"" + k + "\" must be a text.");
    }
    return store_.locked([&](SQLite::Database &db) {
        std::string status;
        if (auto e = find_shiftover(db, firm, id, &status)) return *e;
        if (status != "draft")
            return fail(409,
                        "The clients of this shiftover were imported already, so its choices can no longer change.");
        // Built under the same lock that stores the choices, so they are checked against the lists
        // and listing as they are now.
        Model m = build_model(db, firm, id, true);
        std::set<std::string> folder_ids;
        for (const auto &f : m.folders) folder_ids.insert(f.id);
        SQLite::Statement client_of(db, "SELECT 1 FROM clients WHERE id = ? AND firm_id = ?");
        // A choice for a client or folder no longer in the model is passed over: the app sends
        // back what an earlier preview held, and lists may have changed since.
        json chosen_clients = json::object(), chosen_folders = json::object();
        if (body.contains("clients")) {
            for (const auto &[k, v] : body["clients"].items()) {
                if (!m.client_by_key.count(k)) continue;
                std::string choice = v;
                // Noted before the check below, which does no harm: a refusal returns before
                // anything is stored.
                chosen_clients[k] = v;
                if (choice == "new" || choice == "skip") continue;
                auto cid = parse_i64(choice);
                bool known = false;
                if (cid) {
                    client_of.bind(1, *cid);
                    client_of.bind(2, firm);
                    known = client_of.executeStep();
                    client_of.reset();
                }
                if (!known)
                    return fail(400, "\"" + choice +
                                         "\" is not a client of this firm; choose \"new\", \"skip\" or a client's id.");
            }
        }
        if (body.contains("folders")) {
            for (const auto &[k, v] : body["folders"].items()) {
                if (!folder_ids.count(k)) continue;
                std::string choice = v;
                // A folder is given to a client by the client's key in this model, not by an id as
                // in the choice for a client, because that client may not exist in the database
                // before the import.
                if (choice != "skip" && !m.client_by_key.count(choice))
                    return fail(400, "\"" + choice + "\" is not a client of this shiftover.");
                chosen_folders[k] = v;
            }
        }
        // Merged as the app merges, entry by entry, into the choices that still apply.
        json merged = m.decisions;
        for (const auto &[k, v] : chosen_clients.items()) merged["clients"][k] = v;
        for (const auto &[k, v] : chosen_folders.items()) merged["folders"][k] = v;
        SQLite::Statement up(db, "UPDATE shiftovers SET decisions = ? WHERE id = ?");
        up.bind(1, merged.dump());
        up.bind(2, id);
        up.exec();
        models_changed();
        // Built a second time so that the answer shows the effect of the new choices.
        return Answer{200, preview_json(build_model(db, firm, id, true))};
    });
}

// All or nothing: clients, their mapping and the new status are written in one transaction, so a
// failure leaves a draft that can be imported again.
Answer Moves::import(std::int64_t firm, std::int64_t id) {
    return store_.locked([&](SQLite::Database &db) {
        std::string status;
        if (auto e = find_shiftover(db, firm, id, &status)) return *e;
        if (status == "importing")
            return Answer{200, json{{"status", "importing"}}};  // a repeated request changes nothing
        if (status != "draft") return fail(409, "This shiftover is finished.");
        Model m = build_model(db, firm, id, true);
        std::int64_t open = 0;
        // Each comparison adds 1 when true. Two undecided clients and one open folder give "3
        // things are still to choose before importing."
        for (const auto &c : m.clients) open += c.action == "decide";
        for (const auto &f : m.folders) open += f.decision.empty();
        if (open > 0)
            return fail(409, std::to_string(open) + (open == 1 ? " thing is" : " things are") +
                                 " still to choose before importing.");
        SQLite::Transaction t(db);
        SQLite::Statement add(db,
                              "INSERT INTO clients(firm_id, name, name_key, email, phone, city, state, shiftover_id) "
                              "VALUES(?,?,?,?,?,?,?,?)");
        // A row is written for skipped clients too, with id 0, so that build_model can tell a
        // skipped client from one that was never imported.
        SQLite::Statement map(db, "INSERT OR REPLACE INTO imported(shiftover_id, client_key, client_id) VALUES(?,?,?)");
        std::int64_t created = 0, added_to = 0;
        for (const auto &c : m.clients) {
            std::int64_t cid = 0;
            if (c.action == "new") {
                add.bind(1, firm);
                add.bind(2, c.name);
                add.bind(3, name_key(c.name));
                // Only the first email and phone are stored. The email is lowered because
                // build_model later looks clients up by lower-case emails.
                add.bind(4, c.emails.empty() ? std::string() : ascii_lower(c.emails[0]));
                add.bind(5, c.phones.empty() ? std::string() : c.phones[0]);
                add.bind(6, c.city);
                add.bind(7, c.state);
                // Marks the client as created by this shiftover, which build_model uses to tell
                // "new" from "into" after the import.
                add.bind(8, id);
                add.exec();
                add.reset();
                // Must be read before the insert into imported below, which would change the last
                // row id.
                cid = db.getLastInsertRowid();
                ++created;
            } else if (c.action == "into") {
                cid = c.client_id;  // nothing of the client on file is changed
                ++added_to;
            }
            map.bind(1, id);
            map.bind(2, c.key);
            map.bind(3, cid);
            map.exec();
            map.reset();
        }
        // Part of the same transaction, so a repeated request meets either a draft with nothing
        // imported or the finished work, and never creates the clients twice.
        SQLite::Statement st(db, "UPDATE shiftovers SET status = 'importing' WHERE id = ?");
        st.bind(1, id);
        st.exec();
        t.commit();
        models_changed();
        return Answer{200, json{{"status", "importing"}, {"created", created}, {"addedTo", added_to}}};
    });
}

}  // namespace zarvo
