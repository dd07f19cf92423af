#pragma once
// Helpers of the perf-* commands: timing, reference programs and memory readings.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench::perf {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wall time and processor time (user + system) of a piece of work, in seconds. On a
// shared machine the processor time is the steadier of the two.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// Runs a program without a shell (argv[0] looked up on PATH), its output sent to
// /dev/null, and returns its timing; nothing when it did not start or exit 0.
std::optional<Timing> run_timed(const std::vector<std::string>& argv);

// Runs a program without a shell, as run_timed does, and returns what it wrote to its
// standard output; nothing when it did not start or exit 0.
std::optional<std::string> run_captured(const std::vector<std::string>& argv);

// Times a function run on this process's threads.
template <class F>
Timing time_here(F&& work);

// Processor time used by this process so far.
double process_cpu_seconds();
// Processor time used by the calling thread so far: its own work, whatever else runs.
double thread_cpu_seconds();

// This process's resident memory now, and the peak since the last reset (bytes).
std::uint64_t resident_bytes();
std::uint64_t peak_resident_bytes();
void reset_peak_resident();

// Bytes the allocator hands out at the moment.
std::uint64_t heap_in_use();

// Another process, read from /proc: processor time and memory.
struct ProcessUse {
    double cpu_seconds = 0;        // user + system
    std::uint64_t peak_bytes = 0;  // resident, since start
    std::uint64_t resident_bytes = 0;
};
std::optional<ProcessUse> process_use(long pid);

// "1.234" style fixed-point text.
inline std::string fixed(double value, int decimals = 3) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

template <class F>
Timing time_here(F&& work) {
    const double cpu = process_cpu_seconds();
    const auto start = Clock::now();
    work();
    return {seconds_since(start), process_cpu_seconds() - cpu};
}

}  // namespace bench::perf
