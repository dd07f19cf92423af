#pragma once
// The substitute ZARVO server as the tests of every area use it: a server started in a
// data folder of the test's own and ended with it, the server's tool commands, and what
// the server holds. On Linux the server runs as a child process; the Windows test programs,
// run under Wine, reach the Linux server through the control service of the test stage.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shiftover::testing {

// A path as the server program is given it: on Windows, the Linux path Wine maps it to.
std::string server_path(const std::filesystem::path& path);

// "zarvo-server serve --data DIR --port PORT [extra…]" (port 0: a free one), ended when the
// object goes.
class ServerProcess {
public:
    explicit ServerProcess(const std::filesystem::path& data, const std::vector<std::string>& extra = {}, int port = 0);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Ends the server (bounded); the object keeps its address.
    void stop();
    // Ends the server as a crash ends it, with no chance to tidy up.
    void kill_hard();
    // The port of `address`.
    int port() const;

    std::string address;  // "http://127.0.0.1:PORT", https with --cert and --key
    std::string code;     // with --demo: the fresh connection code it printed, "XXXX-XXXX-XXXX-XXXX"

    // A server started by this program's system.
    class Running {
    public:
        virtual ~Running() = default;
        virtual void stop() = 0;
        virtual void kill() = 0;
    };

private:
    std::unique_ptr<Running> running_;
};

// Runs "zarvo-server ARGS…" to its end and returns its standard output; throws when it
// cannot be run or fails.
std::string run_server_tool(const std::vector<std::string>& args);

// A fresh one-time connection code for the firm of the data folder, "XXXX-XXXX-XXXX-XXXX".
std::string issue_code(const std::filesystem::path& data);

// Writes a small demo TaxDome Drive and its export lists.
void make_demo(const std::filesystem::path& drive, const std::filesystem::path& lists, int files, int accounts = 12);

// Document bodies that arrived for one path of one shiftover: how many, and how many of them
// arrived while the server held that content and had answered "stored" for it (which a
// client that keeps its promise never sends).
struct Uploaded {
    std::int64_t shiftover = 0;
    std::string path;
    std::int64_t uploads = 0;
    std::int64_t again = 0;
};

// What the server holds: each stored document's path with the SHA-256 of the content kept
// for it ("missing" when that content is not there as recorded), the number of content
// files it keeps, and the uploads it received.
struct Held {
    std::multimap<std::string, std::string> documents;
    std::size_t blobs = 0;
    std::vector<Uploaded> uploads;
};
Held held_by_server(const std::filesystem::path& data);

// "path (shiftover N): sent again M times after it was stored" for every path a client sent
// again after the server had answered "stored" for it; empty when every promise was kept.
std::vector<std::string> sent_again_after_stored(const Held& held);
std::vector<std::string> sent_again_after_stored(const std::filesystem::path& data);

namespace detail {

// The system's side: starts the server program with `args` and returns it with the lines it
// printed up to its "open …" line (or up to the end of its output when it ended early).
std::unique_ptr<ServerProcess::Running> start_server(const std::vector<std::string>& args,
                                                     std::vector<std::string>& lines);

struct ToolRun {
    int status = -1;  // the program's exit status; -1 when it did not exit normally
    std::string output;
};
// Runs the server program with `args` to its end (bounded).
ToolRun run_server_program(const std::vector<std::string>& args);

}  // namespace detail

}  // namespace shiftover::testing
