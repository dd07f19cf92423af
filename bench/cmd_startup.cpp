// shiftover-bench startup [--runs N] [--hide-cjk]: the time from starting the program to its
// first frame on screen (the program ends right after it), median of N runs, beside a bare
// GLFW window measured in the same run. Needs a display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_registry.h"

namespace {

using Clock = std::chrono::steady_clock;

double run_once(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("SHIFTOVER_EXIT_AFTER_FIRST_FRAME", "1", 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median_of(const std::vector<std::string>& argv, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t = run_once(argv);
        if (t < 0) return -1.0;
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int run_startup(const std::vector<std::string>& args) {
    int runs = 7;
    bool hide_cjk = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = std::max(1, std::atoi(args[++i].c_str()));
        else if (args[i] == "--hide-cjk")
            hide_cjk = true;
        else {
            std::fprintf(stderr, "usage: shiftover-bench startup [--runs N] [--hide-cjk]\n");
            return 2;
        }
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "startup: needs a display (run under Xvfb)\n");
        return 2;
    }
    const auto bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string program = (bin / "tallowick-shiftover").string();
    const std::string reference = (bin / "shiftover-window-reference").string();
    std::vector<std::string> app{program};
    if (hide_cjk) {
        // The same program on a machine without the Chinese, Japanese and Korean font: an
        // empty folder is mounted over the font's folder in a private mount namespace.
        const auto empty = std::filesystem::temp_directory_path() / "shiftover-no-fonts";
        std::filesystem::create_directories(empty);
        app = {"unshare",
               "-m",
               "--propagation",
               "private",
               "sh",
               "-c",
               "mount --bind \"$1\" /usr/share/fonts/opentype/noto && exec \"$2\"",
               "sh",
               empty.string(),
               program};
    }
    const double base = median_of({reference}, runs);
    const double ours = median_of(app, runs);
    if (base < 0 || ours < 0) {
        std::fprintf(stderr, "startup: a run failed\n");
        return 1;
    }
    std::printf("bare GLFW window, first frame:      %7.1f ms (median of %d)\n", base, runs);
    std::printf("Tallowick Shiftover, first frame:  %7.1f ms (median of %d)%s\n", ours, runs,
                hide_cjk ? ", CJK font hidden" : "");
    std::printf("ratio %.2f; the program's own start-up work: %.1f ms\n", ours / base, ours - base);
    return 0;
}

const bench::Command startup_command{"startup", "[--runs N] [--hide-cjk]",
                                     "time to the first frame beside a bare window", run_startup};

}  // namespace
