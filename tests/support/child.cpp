#include "support/child.h"

#include <stdexcept>
#include <thread>

#include "platform/environment.h"
#include "support/sandbox.h"

namespace shiftover::testing {

ChildTest::ChildTest(const std::string& suite, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& channel)
    : channel_(channel) {
    std::error_code ec;
    std::filesystem::remove(channel_, ec);
    process_ = detail::start_self(
        {"--gtest_filter=" + suite + ".DISABLED_" + name, "--gtest_also_run_disabled_tests", "--gtest_brief=1"}, env);
}

ChildTest::~ChildTest() { kill(); }

std::optional<int> ChildTest::wait(std::chrono::milliseconds limit) { return process_->wait(limit); }

void ChildTest::kill() { process_->kill(); }

std::optional<std::string> ChildTest::said(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A word is never empty: an empty read is a file that could not be opened yet (under Wine
    // the rename that puts the word in place holds the file for a moment), so it is read again.
    const auto word = [this]() -> std::optional<std::string> {
        std::error_code ec;
        if (!std::filesystem::exists(channel_, ec)) return std::nullopt;
        std::string text = read_file(channel_);
        if (text.empty()) return std::nullopt;
        return text;
    };
    for (;;) {
        if (auto said = word()) return said;
        if (process_->wait(std::chrono::milliseconds(0))) {
            // It ended: it may have spoken just before.
            return word();
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string child_setting(const char* name) {
    auto value = platform::env_text(name);
    if (!value)
        throw std::runtime_error(std::string("this test runs only as a child of another: ") + name + " is not set");
    return *value;
}

void child_says(const std::filesystem::path& channel, const std::string& word) {
    // Written beside it and renamed, so that the parent never reads half a word.
    auto partial = channel;
    partial += ".part";
    write_file(partial, word);
    // On Windows a file being read cannot always be replaced at that instant: tried again
    // for a while, then the failure is the test's.
    std::error_code ec;
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::filesystem::rename(partial, channel, ec);
        if (!ec) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::rename(partial, channel);
}

}  // namespace shiftover::testing
