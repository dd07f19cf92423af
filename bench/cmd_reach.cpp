// shiftover-bench reach ADDRESS: the real search for a way to ZARVO, with this computer's
// real proxies, one line per attempt with how long it took.
#include <chrono>
#include <cstdio>
#include <variant>

#include "bench_registry.h"
#include "net/diagnosis.h"
#include "net/reach.h"

namespace {

using namespace shiftover::net;
using Clock = std::chrono::steady_clock;

// Searches for a way to the given address and prints each attempt as it ends, then the way found
// or a diagnosis with support details. run_reach sets the finder's callback before calling
// find_way, and that callback also restarts the clock for the next attempt. It returns 0 when a
// way is found, 1 when none is and 2 on wrong usage.
long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

int run_reach(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: shiftover-bench reach ADDRESS\n");
        return 2;
    }
    const std::string& address = args[0];
    WayFinder finder = real_way_finder();
    auto attempt_start = Clock::now();
    // Captures attempt_start by reference, so each line's time runs from the end of the previous
    // callback.
    finder.on_attempt = [&](const ReachAttempt& a) {
        if (a.error)
            std::printf("- %s: %s [%s] (%lld ms)\n", describe_way(a.way).c_str(), a.error->c_str(),
                        failure_kind_name(classify_failure(*a.error)), ms_since(attempt_start));
        else
            std::printf("- %s: answered as ZARVO does (%lld ms)\n", describe_way(a.way).c_str(),
                        ms_since(attempt_start));
        // Shows the line at once even when the output goes to a pipe, where it would otherwise
        // wait in the buffer.
        std::fflush(stdout);
        attempt_start = Clock::now();
    };
    const auto search_start = Clock::now();
    const auto result = find_way(address, finder);
    if (const auto* way = std::get_if<ReachWay>(&result)) {
        std::printf("found: %s (%lld ms)\n", describe_way(*way).c_str(), ms_since(search_start));
        return 0;
    }
    const auto& report = std::get<ReachReport>(result);
    std::printf("no way found (%lld ms, probe included)\n\n%s\n\n%s", ms_since(search_start),
                diagnosis_text(report).c_str(), support_details(report).c_str());
    return 1;
}

const bench::Command reach_command{"reach", "ADDRESS", "find a way to ZARVO with this computer's proxies", run_reach};

}  // namespace
