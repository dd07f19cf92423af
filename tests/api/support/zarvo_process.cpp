/*
 * Runs the server binary as a child process, learns its address from the line it prints on
 * standard output, and stops it again when the object is destroyed. The constructor stores the
 * child's pid and address, and the destructor signals and reaps that same pid. issue_code needs no
 * such object: it runs the program once and returns its trimmed output.
 */
#include "support/zarvo_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "api/text_util.h"
#include "platform/process.h"

extern char** environ;

namespace test {

ZarvoProcess::ZarvoProcess(const std::string& program, const std::filesystem::path& data) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copy does not inherit close-on-exec, so the child keeps the pipe as its stdout
    // while both original ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> args{program, "serve", "--data", data.string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn call
    // returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("zarvo-server could not be started");
    }
    // The first line names the address; wait for it at most 30 seconds.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // The short timeout brings the loop back to the deadline check even when the child prints
        // nothing.
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[512];
        const auto n = ::read(fds[0], buffer, sizeof buffer);
        // Zero means that no writer is left, so no address line can follow.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    const std::string marker = "listening on ";
    const auto at = out.find(marker);
    const auto end = out.find('\n');
    if (at == std::string::npos || end == std::string::npos) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("zarvo-server did not say where it listens: " + out);
    }
    // For "listening on x:1" and a newline, at is 0, the marker has 13 characters and end is 16,
    // which leaves the 3 characters "x:1".
    address_ = out.substr(at + marker.size(), end - at - marker.size());
}

ZarvoProcess::~ZarvoProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Bounded: a server that does not end within 10 seconds is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
        // An error other than EINTR, such as no such child, means there is nothing left to reap.
        if (done == pid_ || (done < 0 && errno != EINTR)) return;
        ::usleep(20'000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string issue_code(const std::string& program, const std::filesystem::path& data) {
    const auto out = shiftover::platform::run_and_capture({program, "issue-code", "--data", data.string()});
    if (!out) throw std::runtime_error("issue-code failed");
    return std::string(shiftover::api::trim_space(*out));
}

}  // namespace test
