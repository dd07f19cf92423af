// The server as a child process of the test, ended with it even when the test dies.
#include "support/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#ifndef SHIFTOVER_SERVER_PROGRAM
#define SHIFTOVER_SERVER_PROGRAM "zarvo-server"
#endif

namespace shiftover::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the server program with `args`, its standard output on a pipe.
pid_t spawn(const std::vector<std::string>& args, int& read_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> full{SHIFTOVER_SERVER_PROGRAM};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : full) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    read_end = fds[0];
    return pid;
}

// Reads from `fd` into `text` until `enough` holds, the output ends or the deadline passes.
template <class Enough>
void read_until(int fd, std::string& text, Clock::time_point deadline, Enough enough) {
    while (!enough(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Ends the process: asked first, killed after ten seconds.
void end_process(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

class ChildServer : public ServerProcess::Running {
public:
    explicit ChildServer(pid_t pid) : pid_(pid) {}
    ~ChildServer() override { stop(); }
    void stop() override {
        if (pid_ > 0) end_process(pid_);
        pid_ = -1;
    }
    void kill() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_;
};

}  // namespace

std::string server_path(const std::filesystem::path& path) { return path.native(); }

namespace detail {

std::unique_ptr<ServerProcess::Running> start_server(const std::vector<std::string>& args,
                                                     std::vector<std::string>& lines) {
    int out = -1;
    const pid_t pid = spawn(args, out);
    auto running = std::make_unique<ChildServer>(pid);
    std::string text;
    // Its first lines name the address (and a code); the "open …" line comes last.
    read_until(out, text, Clock::now() + std::chrono::seconds(30),
               [](const std::string& t) { return t.find("\nopen ") != std::string::npos && t.back() == '\n'; });
    ::close(out);  // later lines are not read; the server ignores a closed pipe
    lines = lines_of(text);
    return running;
}

ToolRun run_server_program(const std::vector<std::string>& args) {
    int out = -1;
    const pid_t pid = spawn(args, out);
    std::string text;
    read_until(out, text, Clock::now() + std::chrono::minutes(5), [](const std::string&) { return false; });
    ::close(out);
    // Its output has ended: it is ending too, or it is ended after ten seconds more.
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
        if ((done < 0 && errno != EINTR) || Clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end_process(pid);
    return {-1, text};
}

}  // namespace detail

}  // namespace shiftover::testing
