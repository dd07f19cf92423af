/*
 * Measures this process, programs it starts and other processes, using rusage, the thread clock,
 * /proc and glibc's allocator figures. The two runners spawn a program without a shell, reap it
 * with a wait call and give a result only when it exited with 0. Readings from /proc come as text
 * in kB or clock ticks and leave here as bytes or seconds. To get the peak memory of one piece of
 * work, reset the peak before it and read it after.
 */
#include "cmd_perf_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace bench::perf {
namespace {

std::uint64_t status_field(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    // The field's colon is part of the match, and stoull skips the blanks and stops at the unit:
    // "VmRSS:  2048 kB" gives 2048 * 1024 = 2,097,152 bytes.
    while (std::getline(in, line))
        if (line.compare(0, length, field) == 0) return std::stoull(line.substr(length)) * 1024;
    return 0;
}

}  // namespace

namespace {
double seconds_of(const struct timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
}  // namespace

double process_cpu_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double thread_cpu_seconds() {
    struct timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::optional<Timing> run_timed(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // These pointers borrow argv's strings, which outlive the spawn call; the null pointer after
    // them ends the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    const double took = seconds_since(start);
    // A program killed by a signal has no exit status, so WIFEXITED is asked first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return Timing{took, seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

std::optional<std::string> run_captured(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (rc == 0) {
        char buffer[4096];
        // The output is drained before waitpid, since a child facing a full pipe would never exit.
        // A read of zero means that all write ends are closed, which is why the parent closes its
        // own first.
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    if (rc != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

std::uint64_t resident_bytes() { return status_field("VmRSS:"); }
std::uint64_t peak_resident_bytes() { return status_field("VmHWM:"); }

void reset_peak_resident() {
    // Writing 5 here makes the kernel set VmHWM back to the present resident size.
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

std::uint64_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    // Blocks from the arenas plus those mapped on their own, which uordblks leaves out.
    return info.uordblks + info.hblkhd;
}

std::optional<ProcessUse> process_use(long pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream stat(base + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The fields after the command name, which may hold spaces and ends at the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Skips ") ", so values[0] is the state, field 3 of the line, and values[11] is field 14.
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    if (values.size() < 13) return std::nullopt;
    ProcessUse use;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // With 100 ticks a second, 250 and 50 ticks make 3 seconds.
    use.cpu_seconds = (std::stod(values[11]) + std::stod(values[12])) / ticks;  // utime, stime
    std::ifstream status(base + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) use.peak_bytes = std::stoull(line.substr(6)) * 1024;
        if (line.rfind("VmRSS:", 0) == 0) use.resident_bytes = std::stoull(line.substr(6)) * 1024;
    }
    return use;
}

}  // namespace bench::perf
