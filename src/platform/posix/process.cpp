/*
 * Runs other programs through posix_spawnp, with standard input taken from /dev/null. A capturing
 * run sends the program's standard output into a pipe, drains it to the end, then reaps the child;
 * the simpler form filters that result. A detached start goes through a forked child that spawns
 * the program and reports back in one byte over a pipe.
 */
#include "platform/process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace shiftover::platform {
namespace {

// The pointers borrow the strings' own storage, so `argv` must stay alive and unchanged while the
// result is in use. The closing null ends the list for the spawn call.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::optional<std::string> run_and_capture(const std::vector<std::string>& argv) {
    auto run = run_and_capture_status(argv);
    // 127 is the status a spawned child gives when the exec itself fails. Other failures, such as
    // exit code 1, still return the output.
    if (!run.started || run.exit_code < 0 || run.exit_code == 127) return std::nullopt;
    return std::move(run.output);
}

ProgramRun run_and_capture_status(const std::vector<std::string>& argv) {
    ProgramRun run;
    if (argv.empty()) return run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    auto args = c_argv(argv);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return run;
    }
    run.started = true;
    std::string& output = run.output;
    char buffer[4096];
    // Drained before waitpid: a program that fills the pipe would block and never exit. The end
    // shows only once every write end is closed, the parent's included.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return run;
    }
    // A program ended by a signal keeps the -1.
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

bool start_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    // A child whose exit nobody waits for must not linger as a zombie: the grandchild
    // does the work, the child exits at once and is reaped here.
    auto args = c_argv(argv);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t grandchild = 0;
        const int rc = ::posix_spawnp(&grandchild, args[0], &actions, nullptr, args.data(), environ);
        const char ok = rc == 0 ? 1 : 0;
        [[maybe_unused]] const auto w = ::write(fds[1], &ok, 1);
        ::_exit(0);
    }
    ::close(fds[1]);
    char ok = 0;
    ssize_t n = 0;
    do {
        n = ::read(fds[0], &ok, 1);
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // No byte (n == 0) means the child ended before it could report.
    return n == 1 && ok == 1;
}

}  // namespace shiftover::platform
