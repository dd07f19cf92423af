/*
 * Runs the server binary as a child process for tests and talks to it over HTTP on the loopback
 * address. A child's standard output comes back through a pipe, and the startup lines read from it
 * supply the port and any code or page link. That port is then given to the HTTP helpers, which
 * open a new client for each request and turn every outcome into a Reply. The remaining helpers
 * manage temporary directories and describe files on disk for comparison or upload.
 */
#include "server_process.h"

#include "util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

Sandbox::Sandbox() {
    std::string templ = (fs::temp_directory_path() / "zarvo-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer,
    // and templ holds the real directory name afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    root = templ;
}

Sandbox::~Sandbox() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root, ec);
}

// The caller takes over both the pid, which must be reaped, and the read end in out_fd, which must
// be closed. Only standard output is redirected; standard error stays shared with the test.
static pid_t spawn(const std::vector<std::string> &args, int &out_fd) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        // A test that dies does not leave its server behind (holding the test's output open).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        std::string bin = ZARVO_SERVER_PATH;
        argv.push_back(bin.data());
        // execv wants writable char pointers. The copy is complete before any pointer is taken, so
        // no reallocation can move the strings.
        std::vector<std::string> copy = args;
        for (auto &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output
        // inherited from the test process.
        _exit(127);
    }
    // While the parent held this write end open, read_line would never see end of file after the
    // child exits.
    close(fds[1]);
    out_fd = fds[0];
    return pid;
}

// Reads one line, waiting at most until the deadline.
static std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
        char c;
        // Reading single bytes leaves everything after the newline in the pipe for the next call.
        // Timeout, error and end of file all give nullopt, and an unfinished line is dropped.
        if (read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
}

// Returns the exit code, or 128 plus the signal number, so death by SIGTERM (15) gives 143. At the
// limit it kills and reaps the child and returns -1.
static int wait_bounded(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

std::string run_tool(const std::vector<std::string> &args, int *exit_code) {
    int fd = -1;
    pid_t pid = spawn(args, fd);
    std::string out;
    // One deadline covers the whole output, not each line. Draining the pipe before waiting keeps
    // the child from blocking on a full pipe.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (auto line = read_line(fd, deadline)) out += *line + "\n";
    close(fd);
    int code = wait_bounded(pid, std::chrono::seconds(30));
    if (exit_code) *exit_code = code;
    return out;
}

ServerProcess::ServerProcess(const fs::path &data, const std::vector<std::string> &extra) {
    // Port 0 lets the system choose a free port, so the real number must be read from the first
    // output line.
    std::vector<std::string> args{"serve", "--data", data.string(), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    int fd = -1;
    pid_ = spawn(args, fd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto first = read_line(fd, deadline);
    if (!first || first->rfind("listening on ", 0) != 0) {
        close(fd);
        // A constructor that throws gets no destructor call, so the child has to be reaped here.
        kill_hard();
        throw std::runtime_error("the server did not start: " + first.value_or("(no output)"));
    }
    // Takes what follows the last colon: a line ending in ":40123" gives 40123.
    port = std::stoi(first->substr(first->rfind(':') + 1));
    bool demo = std::find(extra.begin(), extra.end(), "--demo") != extra.end();
    if (demo) {
        auto line = read_line(fd, deadline);
        if (line && line->rfind("code: ", 0) == 0) code = line->substr(6);
    }
    // This read must follow the demo one, since the lines are consumed in order. It shares the
    // same 20 seconds.
    if (auto line = read_line(fd, deadline); line && line->rfind("open ", 0) == 0) page_link = line->substr(5);
    close(fd);
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::stop() {
    // Makes repeated calls harmless, and keeps kill from receiving -1, which would signal every
    // process the test may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    wait_bounded(pid_, std::chrono::seconds(15));
    pid_ = -1;
}

void ServerProcess::kill_hard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

static Reply to_reply(const httplib::Result &r) {
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.raw = r->body;
    // With exceptions off, text that isn't JSON yields a discarded value, which becomes null
    // below; raw keeps the original text.
    out.body = json::parse(r->body, nullptr, false);
    if (out.body.is_discarded()) out.body = nullptr;
    return out;
}

static httplib::Client make_client(int port) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(std::chrono::seconds(10));
    c.set_read_timeout(std::chrono::seconds(120));
    c.set_write_timeout(std::chrono::seconds(120));
    return c;
}

httplib::Headers Api::headers() const {
    httplib::Headers h;
    if (!key_.empty()) h.emplace("Authorization", "Bearer " + key_);
    return h;
}

Reply Api::get(const std::string &path) const { return to_reply(make_client(port_).Get(path, headers())); }
Reply Api::del(const std::string &path) const { return to_reply(make_client(port_).Delete(path, headers())); }
Reply Api::post(const std::string &path, const json &body) const { return send_text("POST", path, body.dump()); }
Reply Api::put(const std::string &path, const json &body) const { return send_text("PUT", path, body.dump()); }
Reply Api::send_text(const std::string &method, const std::string &path, const std::string &body,
                     const std::string &type) const {
    auto c = make_client(port_);
    if (method == "PUT") return to_reply(c.Put(path, headers(), body, type));
    if (method == "DELETE") return to_reply(c.Delete(path, headers(), body, type));
    // Any method other than PUT or DELETE is sent as POST.
    return to_reply(c.Post(path, headers(), body, type));
}
Reply Api::post_bytes(const std::string &path, const std::string &bytes) const {
    return to_reply(make_client(port_).Post(path, headers(), bytes, "application/octet-stream"));
}

std::string connect_with(int port, const std::string &code) {
    Reply r = Api(port).post("/api/shiftover-app/connect", json{{"code", code}, {"computer", "TEST-PC"}});
    // EXPECT_EQ doesn't end the test, so a failed connect still returns, with an empty key.
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.is_object() && r.body.contains("key") ? r.body["key"].get<std::string>() : std::string();
}

std::string encode_query(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 127. A space (0x20) becomes
    // %20.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256_of(const std::string &bytes) { return zarvo::sha256_hex(bytes); }

std::vector<DriveFile> list_drive(const fs::path &drive) {
    std::vector<DriveFile> out;
    for (const auto &e : fs::recursive_directory_iterator(drive)) {
        if (!e.is_regular_file()) continue;
        DriveFile f;
        f.path = fs::relative(e.path(), drive).generic_string();
        f.size = e.file_size();
        // Counts from the file clock's own epoch, so compare these values with each other, not
        // with Unix time.
        f.mtime = std::chrono::duration_cast<std::chrono::milliseconds>(e.last_write_time().time_since_epoch()).count();
        out.push_back(f);
    }
    // Directory iteration has no fixed order; sorting by path makes two listings comparable.
    std::sort(out.begin(), out.end(), [](const DriveFile &a, const DriveFile &b) { return a.path < b.path; });
    return out;
}

json listing_body(const std::vector<DriveFile> &files, const std::string &name) {
    json arr = json::array();
    for (const auto &f : files) arr.push_back(json{{"path", f.path}, {"size", f.size}});
    return json{{"files", arr}, {"name", name}};
}
