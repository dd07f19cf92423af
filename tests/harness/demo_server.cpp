/*
 * Runs the server program as a child process with its standard output on a pipe. DemoServer keeps
 * one running: its constructor reads the output until the address and the code are known, and its
 * destructor stops the process. run_server_tool instead runs one command to its end and returns
 * what it printed, and make_demo uses it to create demo files.
 */
#include "demo_server.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace shiftover::testing {
namespace {

// The pointers lead into the strings of args, which must stay alive and unchanged while they are
// used. execv needs the null at the end.
std::vector<char*> c_args(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

// The caller gets the reading end and must close it, and must also wait for the process so that no
// zombie stays behind.
pid_t spawn(std::vector<std::string> args, int& out_fd) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The server ends with the test, even when the test itself dies.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        auto argv = c_args(args);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out_fd = fds[0];
    return pid;
}

}  // namespace

std::string server_program() { return SHIFTOVER_SERVER_PROGRAM; }

TempFolder::TempFolder() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("shiftover-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

DemoServer::DemoServer(const std::filesystem::path& data, const std::vector<std::string>& extra) {
    std::vector<std::string> args{server_program(), "serve", "--data", data.string(), "--demo"};
    args.insert(args.end(), extra.begin(), extra.end());
    int fd = -1;
    pid_ = spawn(args, fd);
    // The first two lines name the address and a fresh code; read them within ten seconds.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each poll waits at most 100 ms, so the deadline is checked even while the server prints
    // nothing. A read that returns 0 means the output was closed, which ends the wait early.
    while ((address.empty() || code.empty()) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        std::size_t line_end;
        // A read may end in the middle of a line. The unfinished part stays in text until a later
        // read brings its newline.
        while ((line_end = text.find('\n')) != std::string::npos) {
            const std::string line = text.substr(0, line_end);
            text.erase(0, line_end + 1);
            // 13 is the length of the prefix with its trailing space, so the rest of the line is
            // the address.
            if (line.rfind("listening on ", 0) == 0) address = line.substr(13);
            if (line.rfind("code: ", 0) == 0) code = line.substr(6);
        }
    }
    ::close(fd);
    // The destructor does not run when a constructor throws, so the child has to be ended and
    // waited for here.
    if (address.empty() || code.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the demo server did not start");
    }
}

DemoServer::~DemoServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string run_server_tool(const std::vector<std::string>& args) {
    std::vector<std::string> full{server_program()};
    full.insert(full.end(), args.begin(), args.end());
    int fd = -1;
    const pid_t pid = spawn(full, fd);
    // Reads to the end of the output before waiting for the process. The other way round, a child
    // that prints more than the pipe holds would block, and both would wait forever.
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    ::waitpid(pid, nullptr, 0);
    return out;
}

void make_demo(const std::filesystem::path& drive, const std::filesystem::path& lists, int files,
               int accounts) {
    run_server_tool({"make-demo", "--drive", drive.string(), "--lists", lists.string(), "--accounts",
                     std::to_string(accounts), "--files", std::to_string(files), "--big-file-mb", "0"});
}

}  // namespace shiftover::testing
