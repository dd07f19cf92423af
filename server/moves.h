// Shiftovers: their lists, listing, preview, decisions, import, and the
// document exchange (documents.cpp). Every operation answers a status and a
// JSON body; errors carry a "detail" written for the user.
#pragma once

#include "store.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarvo {

using json = nlohmann::json;

struct Answer {
    int status = 200;
    json body = json::object();
};
Answer fail(int status, const std::string &detail);

// One client of the import: an account of the Accounts lists with its fate.
struct ImportClient {
    std::string key, name;
    std::vector<std::string> emails, phones;
    std::string city, state;
    std::string action;          // "new", "into", "decide" or "skip"
    std::int64_t client_id = 0;  // the firm's client for "into" (and after import for "new")
    json candidates = json::array();
    bool imported = false;  // the fate is fixed by the import
};

struct ImportFolder {
    std::string id, name;
    std::int64_t count = 0, bytes = 0;
    std::string decision;  // client key, "skip" or empty (still open)
};

// What a shiftover's lists, listing and decisions amount to.
struct Model {
    std::int64_t id = 0, firm_id = 0;
    std::string status;
    json decisions = json::object();
    std::vector<ImportClient> clients;
    std::map<std::string, std::size_t> client_by_key, client_by_name;  // name: name_key of the account name
    std::vector<ImportFolder> folders;                                 // only when built with folders
    std::map<std::string, std::string> folder_decisions;               // folder id -> decision
    std::int64_t documents = 0, document_bytes = 0;
    std::unordered_map<std::int64_t, std::string> client_names;  // every client of the firm, by id
};

// Where a document of a path goes, or why it does not.
struct Placement {
    std::string state;  // "ok", "skip" or "refused"
    std::string client, client_name, folder, why;
};

class Moves {
public:
    Moves(Store &store, std::uint64_t max_document_bytes) : store_(store), max_document_bytes_(max_document_bytes) {}

    Answer list_shiftovers(std::int64_t firm);
    Answer create_shiftover(std::int64_t firm, const json &body);
    Answer get_shiftover(std::int64_t firm, std::int64_t id);
    // Before a body is received for a shiftover: nothing when the firm has it. Reads no more
    // than its row (the record counts the whole listing).
    std::optional<Answer> known(std::int64_t firm, std::int64_t id);
    Answer delete_shiftover(std::int64_t firm, std::int64_t id);
    // received: the whole body, already on disk in the data folder and of the announced size.
    Answer add_list_file(std::int64_t firm, std::int64_t id, const std::string &name,
                         const std::filesystem::path &received);
    Answer delete_list_file(std::int64_t firm, std::int64_t id, std::int64_t file_id);
    Answer put_listing(std::int64_t firm, std::int64_t id, const std::filesystem::path &body_file);
    Answer preview(std::int64_t firm, std::int64_t id);
    Answer put_decisions(std::int64_t firm, std::int64_t id, const json &body);
    Answer import(std::int64_t firm, std::int64_t id);

    // documents.cpp
    // `key`: the selector of the app key that asks; a "need" answer is noted for it.
    Answer check(std::int64_t firm, std::int64_t id, const json &body, const std::string &key);
    // Before a document's body is read: nothing when it may be sent.
    std::optional<Answer> upload_precheck(std::int64_t firm, std::int64_t id);
    struct Received {
        std::filesystem::path file;  // in the data folder's tmp; removed by upload
        std::uint64_t size = 0;
        std::string sha256;
    };
    Answer upload(std::int64_t firm, std::int64_t id, const std::map<std::string, std::string> &query,
                  const Received &got, const std::string &key);
    // After an answer to an upload by `key` went out whole: the "need" that key was given for
    // it is answered. After a "stored" one, the same content that arrives again under this path
    // while the server holds it, from a key that was not asked for it, is counted as sent twice.
    void upload_answer_sent(std::int64_t firm, std::int64_t id, const std::string &key, const std::string &path,
                            const std::string &sha256, bool stored);
    Answer report(std::int64_t firm, std::int64_t id);
    Answer finish(std::int64_t firm, std::int64_t id, const json &body);

    std::uint64_t max_document_bytes() const { return max_document_bytes_; }

private:
    json record(SQLite::Database &db, std::int64_t id);
    Model build_model(SQLite::Database &db, std::int64_t firm, std::int64_t id, bool with_folders);
    // The model without folders that every check, upload and report places files with,
    // built once and kept while nothing it is made of changes: a large firm's model takes a
    // query per client. Called under the store's lock.
    std::shared_ptr<const Model> model(SQLite::Database &db, std::int64_t firm, std::int64_t id);
    // After a change to what models are made of (lists, decisions, imports, clients).
    void models_changed() { models_.clear(); }
    json preview_json(const Model &m);
    Placement place(const Model &m, const Firm &firm, const std::string &path, std::optional<std::int64_t> size);
    struct Tally {
        std::int64_t total = 0, here = 0, left_out = 0, refused_count = 0, missing_count = 0;
        json missing = json::array(), refused = json::array();
    };
    Tally tally(SQLite::Database &db, const Model &m, const Firm &firm);

    Store &store_;
    std::uint64_t max_document_bytes_;
    // Kept models by (firm, shiftover), with the database's data version they were built at,
    // so that a change made by another process (another connection) is seen too. Guarded by
    // the store's lock.
    struct KeptModel {
        std::int64_t data_version = 0;
        std::shared_ptr<const Model> model;
    };
    std::map<std::pair<std::int64_t, std::int64_t>, KeptModel> models_;
};

// The shiftover's firm check: nothing when the shiftover belongs to the firm.
std::optional<Answer> find_shiftover(SQLite::Database &db, std::int64_t firm, std::int64_t id,
                                     std::string *status = nullptr);
std::string folder_id(const std::string &top_key);
std::string client_key(const std::string &name_key_text);

}  // namespace zarvo
