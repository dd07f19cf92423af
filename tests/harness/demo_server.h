#pragma once
// The substitute server with its demo firm, as the page tests and journeys start it, and the
// rest of what they share with every area's tests.
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "support/server.h"

namespace shiftover::testing {

// "zarvo-server serve --demo": the firm "Demo Accounting LLC" and a fresh code in `code`.
class DemoServer : public ServerProcess {
public:
    explicit DemoServer(const std::filesystem::path& data, const std::vector<std::string>& extra = {})
        : ServerProcess(data, with_demo(extra)) {}

private:
    static std::vector<std::string> with_demo(std::vector<std::string> extra) {
        extra.insert(extra.begin(), "--demo");
        return extra;
    }
};

}  // namespace shiftover::testing
