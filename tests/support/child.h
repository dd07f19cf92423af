#pragma once
// This test program run again as a child process for one of its tests, to be ended at a
// moment the parent chooses, without warning, as a program closed by its user or killed by
// the system is. The child's tests are named DISABLED_…, so that they run only when a
// parent asks for them; they learn what to do from environment variables the parent sets
// and tell the parent how far they got through a file (child_says / ChildTest::said).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shiftover::testing {

class ChildTest {
public:
    // Starts the test `suite`.DISABLED_`name` of this program with `env` added to the
    // environment; `channel` is the file through which the child speaks.
    ChildTest(const std::string& suite, const std::string& name,
              const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& channel);
    ~ChildTest();  // ends the child when it still runs
    ChildTest(const ChildTest&) = delete;
    ChildTest& operator=(const ChildTest&) = delete;

    // Waits up to `limit` for the child to end; its exit status, nothing while it runs.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Ends the child at once, as the system ends a program, and waits for it to be gone.
    void kill();
    // Waits up to `limit` for the child to say something; what it said, nothing when it
    // ended or the time passed first.
    std::optional<std::string> said(std::chrono::milliseconds limit);

    class Process {
    public:
        virtual ~Process() = default;
        virtual std::optional<int> wait(std::chrono::milliseconds limit) = 0;
        virtual void kill() = 0;
    };

private:
    std::filesystem::path channel_;
    std::unique_ptr<Process> process_;
};

// In a child: the value of a variable its parent set; throws when it was not set.
std::string child_setting(const char* name);
// In a child: tells the parent `word` (replacing what was said before).
void child_says(const std::filesystem::path& channel, const std::string& word);

namespace detail {
// The system's side: runs this program with `args` and `env` added to its environment.
std::unique_ptr<ChildTest::Process> start_self(const std::vector<std::string>& args,
                                               const std::vector<std::pair<std::string, std::string>>& env);
}  // namespace detail

}  // namespace shiftover::testing
