// The server's persistent state: one SQLite database and the document files
// of a data folder. One connection, used under one lock; other processes (the
// issue-code command) may open the same database at the same time.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarvo {

// Documents a firm does not accept: a file type, or a size above the limit.
struct Firm {
    std::int64_t id = 0;
    std::string name;
    std::string person;
    std::vector<std::string> refused_types;  // lower-case extensions without the dot
    std::int64_t max_file_mb = 100;          // in decimal megabytes (1,000,000 bytes)
};

inline const std::vector<std::string> &default_refused_types() {
    static const std::vector<std::string> t{"exe", "dmg", "bat", "cmd", "msi"};
    return t;
}
constexpr std::int64_t default_max_file_mb = 100;
constexpr std::int64_t code_lifetime_ms = 15 * 60 * 1000;

enum class CodeState { accepted, unknown, used, expired };

struct Redeemed {
    CodeState state = CodeState::unknown;
    std::string key;  // only when accepted: shown once, stored as a hash
    Firm firm;
};

class Store {
public:
    explicit Store(const std::filesystem::path &data_dir);

    const std::filesystem::path data_dir;
    const std::filesystem::path tmp_dir;   // partial uploads; same file system as blobs
    const std::filesystem::path blob_dir;  // documents, named by SHA-256
    const std::filesystem::path list_dir;  // list files, named by their id

    // Runs f(db) under the store's lock.
    template <class F>
    auto locked(F &&f) {
        std::lock_guard<std::mutex> g(mu_);
        return f(db_);
    }

    Firm ensure_firm(const std::string &name, const std::string &person);
    std::optional<Firm> firm(std::int64_t id);
    std::optional<Firm> firm_by_name(const std::string &name);
    std::optional<Firm> first_firm();

    // A fresh one-time connection code of 16 characters, valid for 15 minutes.
    std::string issue_code(std::int64_t firm_id, std::int64_t now);
    Redeemed redeem_code(const std::string &code, const std::string &computer, std::int64_t now);
    // The firm a bearer key belongs to, or nothing.
    std::optional<std::int64_t> firm_of_key(const std::string &key);
    // Every key of the firm stops being accepted; how many there were.
    std::int64_t revoke_keys(std::int64_t firm_id);
    // Deletes the firm's documents of a path and what checks know of them by time, as a user
    // deleting them in ZARVO; how many there were. Content files stay: others may share them.
    std::int64_t delete_documents(std::int64_t firm_id, const std::string &path);

    // Removes what interrupted uploads left in tmp_dir; only for the serving process at start.
    void clear_tmp();
    // A new empty file name in tmp_dir (not created).
    std::filesystem::path temp_path(const std::string &prefix);
    std::filesystem::path blob_path(const std::string &sha256) const;

private:
    std::optional<Firm> read_firm(SQLite::Statement &q);
    SQLite::Database db_;
    std::mutex mu_;
};

// "ABCD-EFGH-JKLM-NPQR" from the 16 characters of a code.
std::string group_code(const std::string &code);
// Upper-case letters and digits of a pasted code, hyphens dropped; nothing when not 16 valid characters.
std::optional<std::string> normalise_code(const std::string &text);

}  // namespace zarvo
