/*
 * Keeps the server's state in one SQLite database, with directories beside it for temporary files,
 * document bodies and lists. Opening a Store creates whatever is absent, so it works on an empty
 * directory. Database work runs inside locked, and changes that belong together share a
 * transaction. Connecting an app goes from issue_code to redeem_code, which trades a code for a
 * key that firm_of_key then checks on later requests; codes and key secrets are stored only as
 * hashes.
 */
#include "store.h"

#include "util.h"

#include <sstream>

namespace zarvo {

namespace fs = std::filesystem;

// Run at each start, so each statement must be harmless when repeated. IF NOT EXISTS leaves an
// existing table as it is: a column added to this text does not reach an old database. Deleting a
// shiftover also deletes its list files, their accounts, its listing and its import rows. The
// uploads and asked tables have no foreign keys, so their rows stay. One path may hold several
// documents, as long as their contents differ.
static const char *schema = R"sql(
CREATE TABLE IF NOT EXISTS firms(
  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, person TEXT NOT NULL,
  refused_types TEXT NOT NULL, max_file_mb INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS codes(
  id INTEGER PRIMARY KEY, firm_id INTEGER NOT NULL REFERENCES firms(id),
  hash TEXT NOT NULL, expires_ms INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS app_keys(
  selector TEXT PRIMARY KEY, firm_id INTEGER NOT NULL REFERENCES firms(id),
  secret_hash TEXT NOT NULL, computer TEXT NOT NULL, created_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS clients(
  id INTEGER PRIMARY KEY, firm_id INTEGER NOT NULL REFERENCES firms(id),
  name TEXT NOT NULL, name_key TEXT NOT NULL, email TEXT NOT NULL, phone TEXT NOT NULL,
  city TEXT NOT NULL, state TEXT NOT NULL, shiftover_id INTEGER);
CREATE INDEX IF NOT EXISTS clients_name ON clients(firm_id, name_key);
CREATE INDEX IF NOT EXISTS clients_email ON clients(firm_id, email);
CREATE TABLE IF NOT EXISTS shiftovers(
  id INTEGER PRIMARY KEY, firm_id INTEGER NOT NULL REFERENCES firms(id),
  status TEXT NOT NULL, from_app INTEGER NOT NULL, created_ms INTEGER NOT NULL,
  source TEXT NOT NULL, listing_name TEXT NOT NULL DEFAULT '',
  decisions TEXT NOT NULL DEFAULT '{}');
CREATE TABLE IF NOT EXISTS list_files(
  id INTEGER PRIMARY KEY, shiftover_id INTEGER NOT NULL REFERENCES shiftovers(id) ON DELETE CASCADE,
  name TEXT NOT NULL, kind TEXT, rows INTEGER NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
  list_file_id INTEGER NOT NULL REFERENCES list_files(id) ON DELETE CASCADE,
  ord INTEGER NOT NULL, name TEXT NOT NULL, email TEXT NOT NULL, phone TEXT NOT NULL,
  city TEXT NOT NULL, state TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS accounts_file ON accounts(list_file_id);
CREATE TABLE IF NOT EXISTS listing(
  shiftover_id INTEGER NOT NULL REFERENCES shiftovers(id) ON DELETE CASCADE,
  path TEXT NOT NULL, size INTEGER NOT NULL, top TEXT NOT NULL,
  PRIMARY KEY(shiftover_id, path)) WITHOUT ROWID;
DROP INDEX IF EXISTS listing_top;
CREATE TABLE IF NOT EXISTS imported(
  shiftover_id INTEGER NOT NULL REFERENCES shiftovers(id) ON DELETE CASCADE,
  client_key TEXT NOT NULL, client_id INTEGER NOT NULL,  -- 0: left out
  PRIMARY KEY(shiftover_id, client_key)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS documents(
  id INTEGER PRIMARY KEY, firm_id INTEGER NOT NULL REFERENCES firms(id),
  path TEXT NOT NULL, sha256 TEXT NOT NULL, size INTEGER NOT NULL,
  client_id INTEGER, folder TEXT NOT NULL, shiftover_id INTEGER, stored_ms INTEGER NOT NULL,
  UNIQUE(firm_id, path, sha256));
CREATE INDEX IF NOT EXISTS documents_content ON documents(firm_id, sha256);
-- Document bodies received whole, per shiftover, path and content: how many arrived, how many
-- "stored" answers went out whole, and how many arrived again while the server held the
-- content it had answered "stored" for. A client that keeps its promise never sends again
-- what it was told is stored, whatever fails around it.
CREATE TABLE IF NOT EXISTS uploads(
  firm_id INTEGER NOT NULL, shiftover_id INTEGER NOT NULL, path TEXT NOT NULL, sha256 TEXT NOT NULL,
  received INTEGER NOT NULL DEFAULT 0, stored_answers INTEGER NOT NULL DEFAULT 0, again INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(shiftover_id, path, sha256)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS uploads_content ON uploads(firm_id, path, sha256);
-- The "need" answers each app key (by its selector) was given for a document and whose
-- upload by that key has not yet been answered, whole: a body that key sends then was asked
-- for, whatever another key was told meanwhile.
CREATE TABLE IF NOT EXISTS asked(
  shiftover_id INTEGER NOT NULL, key TEXT NOT NULL, path TEXT NOT NULL, sha256 TEXT NOT NULL,
  unanswered INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(shiftover_id, key, path, sha256)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS document_times(
  firm_id INTEGER NOT NULL, path TEXT NOT NULL, mtime INTEGER NOT NULL,
  document_id INTEGER NOT NULL REFERENCES documents(id),
  PRIMARY KEY(firm_id, path, mtime)) WITHOUT ROWID;
)sql";

Store::Store(const fs::path &dir)
    : data_dir(dir),
      tmp_dir(dir / "tmp"),
      blob_dir(dir / "blobs"),
      list_dir(dir / "lists"),
      db_(([&] {
              // SQLite creates the database file but not its directory, so the directory must
              // exist before db_ is opened, which is ahead of the constructor's body.
              fs::create_directories(dir);
              return (dir / "zarvo.db").string();
          })(),
          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX) {
    fs::create_directories(tmp_dir);
    fs::create_directories(blob_dir);
    fs::create_directories(list_dir);
    // Waits up to 10 seconds for a lock held by another connection before a statement fails as
    // busy.
    db_.setBusyTimeout(10000);
    db_.exec("PRAGMA journal_mode=WAL");
    // With WAL, FULL syncs the log at each commit, so a committed change survives a power loss.
    db_.exec("PRAGMA synchronous=FULL");
    db_.exec("PRAGMA foreign_keys=ON");
    // 16 MiB: a listing arrives nearly in path order, so storing even a million files touches
    // few pages at a time; a larger cache raises the server's memory without storing it faster.
    db_.exec("PRAGMA cache_size=-16384");
    SQLite::Transaction t(db_);
    db_.exec(schema);
    t.commit();
}

// ["exe","bat"] becomes "exe,bat". A type must not contain a comma, or split_types would read it
// back as two.
static std::string join_types(const std::vector<std::string> &types) {
    std::string out;
    for (const auto &t : types) out += (out.empty() ? "" : ",") + t;
    return out;
}

static std::vector<std::string> split_types(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    // Empty pieces are dropped, so an empty column gives an empty list and not a list with one
    // empty type.
    while (std::getline(ss, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// Steps the query once and reads the columns by position, so their order must match firm_columns.
// No row gives nullopt.
std::optional<Firm> Store::read_firm(SQLite::Statement &q) {
    if (!q.executeStep()) return std::nullopt;
    Firm f;
    f.id = q.getColumn(0).getInt64();
    f.name = q.getColumn(1).getString();
    f.person = q.getColumn(2).getString();
    f.refused_types = split_types(q.getColumn(3).getString());
    f.max_file_mb = q.getColumn(4).getInt64();
    return f;
}

// Ends in a space because callers append their WHERE or ORDER BY directly.
static const char *firm_columns = "SELECT id, name, person, refused_types, max_file_mb FROM firms ";

// An existing firm is returned unchanged, and the person argument is then ignored. The name is
// unique, so if another caller inserts it after the first lookup, OR IGNORE skips this insert and
// the final read returns the other row.
Firm Store::ensure_firm(const std::string &name, const std::string &person) {
    if (auto f = firm_by_name(name)) return *f;
    locked([&](SQLite::Database &db) {
        SQLite::Statement ins(db,
                              "INSERT OR IGNORE INTO firms(name, person, refused_types, max_file_mb) VALUES(?,?,?,?)");
        ins.bind(1, name);
        ins.bind(2, person);
        ins.bind(3, join_types(default_refused_types()));
        ins.bind(4, static_cast<std::int64_t>(default_max_file_mb));
        ins.exec();
    });
    return *firm_by_name(name);
}

std::optional<Firm> Store::firm(std::int64_t id) {
    return locked([&](SQLite::Database &db) {
        SQLite::Statement q(db, std::string(firm_columns) + "WHERE id = ?");
        q.bind(1, id);
        return read_firm(q);
    });
}

std::optional<Firm> Store::firm_by_name(const std::string &name) {
    return locked([&](SQLite::Database &db) {
        SQLite::Statement q(db, std::string(firm_columns) + "WHERE name = ?");
        q.bind(1, name);
        return read_firm(q);
    });
}

// The firm with the lowest id, or nullopt while there is none.
std::optional<Firm> Store::first_firm() {
    return locked([&](SQLite::Database &db) {
        SQLite::Statement q(db, std::string(firm_columns) + "ORDER BY id LIMIT 1");
        return read_firm(q);
    });
}

std::string group_code(const std::string &code) {
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // The test on i keeps a dash from leading the text; none follows the last group either:
        // ABCDEFGH23 gives ABCD-EFGH-23.
        if (i > 0 && i % 4 == 0) out.push_back('-');
        out.push_back(code[i]);
    }
    return out;
}

// Returns the form that issue_code hashes: "abcd-efgh-2345-jklm" becomes "ABCDEFGH2345JKLM".
// Dashes are skipped wherever they stand, but a space inside the text is refused. So are 16 digits
// without a letter.
std::optional<std::string> normalise_code(const std::string &text) {
    std::string out;
    bool letter = false;
    for (char c : trim(text)) {
        if (c == '-') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z')
            letter = true;
        else if (!(c >= '0' && c <= '9'))
            return std::nullopt;
        out.push_back(c);
    }
    if (out.size() != 16 || !letter) return std::nullopt;
    return out;
}

static std::string fresh_code() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (;;) {
        std::string code;
        while (code.size() < 16) {
            for (unsigned char b : random_bytes(32)) {
                // A byte has 256 values, 4 more than 252. Without the skip, A to D would each come
                // from 8 byte values and the other characters from 7.
                if (b >= 252) continue;  // 252 = 7 * 36: keeps every character equally likely
                code.push_back(alphabet[b % 36]);
                if (code.size() == 16) break;
            }
        }
        // Codes of digits only are drawn again, since normalise_code would refuse them when they
        // are redeemed.
        if (normalise_code(code)) return code;  // at least one letter
    }
}

// The plain code exists only in the return value, so it cannot be shown again later. Earlier codes
// of the firm stay valid until they are used or expire.
std::string Store::issue_code(std::int64_t firm_id, std::int64_t now) {
    std::string code = fresh_code();
    locked([&](SQLite::Database &db) {
        SQLite::Statement old(db, "DELETE FROM codes WHERE expires_ms < ?");
        // The product is 86,400,000 and is computed as int; 25 days or more would need a 64-bit
        // factor.
        old.bind(1, now - 24 * 3600 * 1000);  // a day after expiry a code is only "unknown"
        old.exec();
        SQLite::Statement ins(db, "INSERT INTO codes(firm_id, hash, expires_ms) VALUES(?,?,?)");
        ins.bind(1, firm_id);
        ins.bind(2, sha256_hex(code));
        ins.bind(3, now + code_lifetime_ms);
        ins.exec();
    });
    return code;
}

// Expects the code as normalise_code returns it, because only hashes are compared. If no row
// matches, the state remains the one a new Redeemed starts with.
Redeemed Store::redeem_code(const std::string &code, const std::string &computer, std::int64_t now) {
    Redeemed out;
    std::string hash = sha256_hex(code);
    // 8 bytes give the selector 16 hex digits and 32 bytes give the secret 64, the lengths
    // firm_of_key expects.
    std::string selector = to_hex(random_bytes(8));
    std::string secret = to_hex(random_bytes(32));
    std::int64_t firm_id = 0;
    locked([&](SQLite::Database &db) {
        SQLite::Transaction t(db);
        // Every stored hash is compared in full, so the time taken says nothing about near misses.
        SQLite::Statement q(db, "SELECT id, firm_id, hash, expires_ms, used FROM codes");
        std::int64_t found = 0;
        while (q.executeStep()) {
            if (same_secret(q.getColumn(2).getString(), hash) && found == 0) {
                found = q.getColumn(0).getInt64();
                firm_id = q.getColumn(1).getInt64();
                // Used is tested before expired, so a code that is both is reported as used. A
                // code still works in the very millisecond of its expiry.
                if (q.getColumn(4).getInt() != 0)
                    out.state = CodeState::used;
                else if (q.getColumn(3).getInt64() < now)
                    out.state = CodeState::expired;
                else
                    out.state = CodeState::accepted;
            }
        }
        // Leaving without a commit rolls the transaction back; nothing has been changed yet.
        if (out.state != CodeState::accepted) return;
        SQLite::Statement use(db, "UPDATE codes SET used = 1 WHERE id = ? AND used = 0");
        use.bind(1, found);
        // The update matches only an unused row, so a count of 1 shows that this call took the
        // code. Any other count means it was taken already, and no key is made.
        if (use.exec() != 1) {
            out.state = CodeState::used;
            return;
        }
        SQLite::Statement key(
            db, "INSERT INTO app_keys(selector, firm_id, secret_hash, computer, created_ms) VALUES(?,?,?,?,?)");
        key.bind(1, selector);
        key.bind(2, firm_id);
        key.bind(3, sha256_hex(secret));
        key.bind(4, computer);
        key.bind(5, now);
        key.exec();
        // Marking the code and adding the key commit together. If the insert fails, the code stays
        // unused and can be tried again.
        t.commit();
    });
    // The full key is put together only after the commit. firm() enters locked itself, so it is
    // called once the block above has ended.
    if (out.state == CodeState::accepted) {
        out.key = "zk1." + selector + "." + secret;
        out.firm = *firm(firm_id);
    }
    return out;
}

// The length must be exactly 85, which is tested first so that the fixed positions after it are
// within the text. A malformed key is refused without a query.
std::optional<std::int64_t> Store::firm_of_key(const std::string &key) {
    // Form: "zk1.{selector}.{secret}"; the selector finds the row, the secret is checked by hash.
    if (key.size() != 4 + 16 + 1 + 64 || key.compare(0, 4, "zk1.") != 0 || key[20] != '.') return std::nullopt;
    std::string selector = key.substr(4, 16);
    std::string hash = sha256_hex(key.substr(21));
    return locked([&](SQLite::Database &db) -> std::optional<std::int64_t> {
        SQLite::Statement q(db, "SELECT firm_id, secret_hash FROM app_keys WHERE selector = ?");
        q.bind(1, selector);
        if (!q.executeStep()) return std::nullopt;
        if (!same_secret(q.getColumn(1).getString(), hash)) return std::nullopt;
        return q.getColumn(0).getInt64();
    });
}

// Returns how many keys were deleted. Connection codes are not touched, so an unused one can still
// connect an app afterwards.
std::int64_t Store::revoke_keys(std::int64_t firm_id) {
    return locked([&](SQLite::Database &db) -> std::int64_t {
        SQLite::Statement del(db, "DELETE FROM app_keys WHERE firm_id = ?");
        del.bind(1, firm_id);
        return del.exec();
    });
}

std::int64_t Store::delete_documents(std::int64_t firm_id, const std::string &path) {
    return locked([&](SQLite::Database &db) -> std::int64_t {
        SQLite::Transaction t(db);
        // These rows refer to documents without a cascade, so they must go first; with foreign
        // keys on, deleting the documents before them would fail.
        SQLite::Statement times(db,
                                "DELETE FROM document_times WHERE document_id IN (SELECT id FROM documents WHERE "
                                "firm_id = ? AND path = ?)");
        times.bind(1, firm_id);
        times.bind(2, path);
        times.exec();
        SQLite::Statement del(db, "DELETE FROM documents WHERE firm_id = ? AND path = ?");
        del.bind(1, firm_id);
        del.bind(2, path);
        // Counts document rows only, one for each content stored under the path. Files in the blob
        // directory are left alone.
        const std::int64_t deleted = del.exec();
        t.commit();
        return deleted;
    });
}

// Empties the directory but keeps it, and ignores errors. Files still being streamed are removed
// as well, so call it while no request is writing one.
void Store::clear_tmp() {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(tmp_dir, ec)) fs::remove_all(e.path(), ec);
}

// Only makes a name and creates no file. The 24 random hex digits keep uploads running at the same
// time apart.
fs::path Store::temp_path(const std::string &prefix) { return tmp_dir / (prefix + "-" + to_hex(random_bytes(12))); }

// The first two hex digits name a subdirectory, which spreads the files over at most 256 of them:
// ab12... lies in blobs/ab. The directory is not created here.
fs::path Store::blob_path(const std::string &sha256) const { return blob_dir / sha256.substr(0, 2) / sha256; }

}  // namespace zarvo
