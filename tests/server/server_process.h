// Test fixtures: a sandbox folder, and zarvo-server running in it on a free
// loopback port, talked to with a real HTTP client.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

// A temporary folder, removed with everything in it at the end.
struct Sandbox {
    Sandbox();
    ~Sandbox();
    fs::path root;
};

// Runs the server binary with a command and waits for it to end (bounded); returns its standard output.
std::string run_tool(const std::vector<std::string> &args, int *exit_code = nullptr);

class ServerProcess {
public:
    // Starts "zarvo-server serve --data DIR" with extra arguments and waits (bounded) for its first lines.
    ServerProcess(const fs::path &data, const std::vector<std::string> &extra = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    void stop();       // SIGTERM, then waits for the end
    void kill_hard();  // SIGKILL: nothing is flushed or closed cleanly

    int port = 0;
    std::string code;       // the "code:" line of --demo, without hyphens removed
    std::string page_link;  // the "open ..." line's address

private:
    pid_t pid_ = -1;
};

struct Reply {
    int status = 0;  // 0: no reply (transport failure)
    json body;       // null when not JSON
    std::string raw;
};

// A client of one server with an optional key.
class Api {
public:
    Api(int port, std::string key = {}) : port_(port), key_(std::move(key)) {}
    Reply get(const std::string &path) const;
    Reply del(const std::string &path) const;
    Reply post(const std::string &path, const json &body) const;
    Reply put(const std::string &path, const json &body) const;
    Reply send_text(const std::string &method, const std::string &path, const std::string &body,
                    const std::string &type = "application/json; charset=utf-8") const;
    Reply post_bytes(const std::string &path, const std::string &bytes) const;
    std::string key() const { return key_; }

private:
    httplib::Headers headers() const;
    int port_;
    std::string key_;
};

// Connects with a code and returns the key (fails the test when refused).
std::string connect_with(int port, const std::string &code);
// The query value encoding of the app: letters, digits and -._~ kept, every other byte %XX.
std::string encode_query(const std::string &text);
std::string read_file(const fs::path &p);
std::string sha256_of(const std::string &bytes);

// One file of a TaxDome Drive folder as the app lists it.
struct DriveFile {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
};
std::vector<DriveFile> list_drive(const fs::path &drive);
json listing_body(const std::vector<DriveFile> &files, const std::string &name);
