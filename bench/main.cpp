// shiftover-bench COMMAND [ARGS...]: a developer tool beside the wizard.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_registry.h"

int main(int argc, char** argv) {
    const auto& commands = bench::commands();
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
        std::printf("usage: shiftover-bench COMMAND [ARGS...]\n\ncommands:\n");
        for (const auto& c : commands)
            std::printf("  %-12s %-40s %s\n", c.name.c_str(), c.usage.c_str(), c.summary.c_str());
        return argc < 2 ? 2 : 0;
    }
    const std::string name = argv[1];
    for (const auto& c : commands) {
        if (c.name == name) return c.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "shiftover-bench: unknown command %s\n", name.c_str());
    return 2;
}
