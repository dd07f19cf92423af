#pragma once
// Commands of shiftover-bench register themselves with one static object each:
//   static const bench::Command reach_command{"reach", "ADDRESS", "find a way to ZARVO", run_reach};
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Run = std::function<int(const std::vector<std::string>& args)>;

struct Command {
    Command(std::string name, std::string usage, std::string summary, Run run);
};

struct Entry {
    std::string name;
    std::string usage;
    std::string summary;
    Run run;
};

const std::vector<Entry>& commands();

}  // namespace bench
