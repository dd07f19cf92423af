/*
 * Starts a second copy of the running program and wraps its process id in an object that can wait
 * for it or kill it. Both ways of ending share one stored status, set once the child is gone,
 * after which the id is neither waited for nor signalled again. Destroying the object kills a
 * child that still runs.
 */
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/child.h"

namespace shiftover::testing {
namespace {

class ChildProcess : public ChildTest::Process {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() override { kill(); }

    std::optional<int> wait(std::chrono::milliseconds limit) override {
        if (status_) return status_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The child is checked before the deadline, so a limit of 0 still notices one that has
        // ended; ChildTest::said polls that way.
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // A child ended by a signal has no exit code and is reported as -1.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return status_;
            }
            if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void kill() override {
        if (status_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = -1;
    }

private:
    pid_t pid_;
    std::optional<int> status_;
};

}  // namespace

namespace detail {

std::unique_ptr<ChildTest::Process> start_self(const std::vector<std::string>& args,
                                               const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> full{"/proc/self/exe"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : full) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Taken before the fork: if the parent dies before prctl takes effect, no signal comes, and
    // the child sees the changed parent id and leaves.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the test, even when the test dies
        if (::getppid() != parent) ::_exit(127);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return std::make_unique<ChildProcess>(pid);
}

}  // namespace detail

}  // namespace shiftover::testing
