/*
 * Collects commands registered by static objects and hands them out sorted by name.
 */
#include "bench_registry.h"

#include <algorithm>

namespace bench {
namespace {
std::vector<Entry>& registry() {
    // Built on first use, so registration works whatever order the files' static objects are
    // constructed in.
    static std::vector<Entry> entries;
    return entries;
}
}  // namespace

Command::Command(std::string name, std::string usage, std::string summary, Run run) {
    registry().push_back({std::move(name), std::move(usage), std::move(summary), std::move(run)});
}

const std::vector<Entry>& commands() {
    auto& entries = registry();
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace bench
