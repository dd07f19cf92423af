// shiftover-bench COMMAND [ARGS...]: a developer tool beside the wizard.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    shiftover::platform::write_output_as_given();
    // As UTF-8 text on every system, so that paths with any letters arrive whole.
    const std::vector<std::string> args = shiftover::platform::program_arguments(argc, argv);
    const auto& commands = bench::commands();
    if (args.empty() || args[0] == "--help" || args[0] == "help") {
        std::printf("usage: shiftover-bench COMMAND [ARGS...]\n\ncommands:\n");
        for (const auto& c : commands)
            std::printf("  %-12s %-40s %s\n", c.name.c_str(), c.usage.c_str(), c.summary.c_str());
        return args.empty() ? 2 : 0;
    }
    const std::string& name = args[0];
    for (const auto& c : commands) {
        if (c.name != name) continue;
        try {
            return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
        } catch (const std::exception& e) {  // a part this system's build does not have, say
            std::fprintf(stderr, "shiftover-bench %s: %s\n", name.c_str(), e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "shiftover-bench: unknown command %s\n", name.c_str());
    return 2;
}
