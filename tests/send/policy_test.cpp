// The rules of a run that need no server: which failures are tried again and after what
// waits, the outcome words, the names and the folder of the temporary copies.
#include <gtest/gtest.h>

#include "api/sending.h"
#include "fixture.h"
#include "platform/environment.h"
#include "platform/temp_folder.h"

namespace {

namespace api = shiftover::api;
using std::chrono::seconds;

// Answers each attempt with the next status of the script (200 for success).
struct Script {
    // Must hold at least one status: with none, the first call throws std::out_of_range from at().
    std::vector<std::uint16_t> statuses;
    std::size_t attempts = 0;
    api::ApiResult<api::Json> operator()() {
        // Past its end the script repeats its last status, so {503} answers 503 to every attempt,
        // while {503, 403} gives 503 once and 403 from then on.
        const std::uint16_t status = statuses.at(std::min(attempts, statuses.size() - 1));
        ++attempts;
        if (status == 200) return api::Json::object();
        return api::ApiError{"error " + std::to_string(status), status};
    }
};

// Each case lists one wait fewer than its attempts, because a wait comes only between two
// attempts: {502, 504, 200} waits 2 s and 5 s and succeeds on the third. A final status such as
// 401 or 501 ends the run of attempts with no wait after it, even when an earlier 503 was tried
// again.
TEST(Retry, ScheduleOfWaitsAndAttempts) {
    struct Case {
        const char* proves;
        std::vector<std::uint16_t> statuses;
        std::size_t attempts;
        std::vector<seconds> waits;
        bool succeeds;
    };
    const std::vector<Case> cases{
        {"503 six times: five waits of 2, 5, 15, 30, 60 s, then final",
         {503},
         6,
         {seconds(2), seconds(5), seconds(15), seconds(30), seconds(60)},
         false},
        {"success on the sixth attempt",
         {503, 0, 408, 429, 500, 200},
         6,
         {seconds(2), seconds(5), seconds(15), seconds(30), seconds(60)},
         true},
        {"502 then 504 then success", {502, 504, 200}, 3, {seconds(2), seconds(5)}, true},
        {"501 is final at once", {501}, 1, {}, false},
        {"401 is final at once", {401}, 1, {}, false},
        {"403 after a 503", {503, 403}, 2, {seconds(2)}, false},
        {"400 is final at once", {400}, 1, {}, false},
        {"success needs no wait", {200}, 1, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proves);
        sendtest::RecordingSleeper sleeper;
        std::atomic<bool> stop{false};
        Script script{c.statuses};
        // Passed by reference so that the attempts are counted in this script, where the checks
        // below read them, and not in a copy.
        auto result = api::with_retries(std::ref(script), stop, sleeper.sleeper());
        EXPECT_EQ(script.attempts, c.attempts);
        EXPECT_EQ(sleeper.waits(), c.waits);
        EXPECT_EQ(api::error_of(result) == nullptr, c.succeeds);
    }
}

// Four attempts fail and are followed by waits of 2, 5, 15 and 30 s. The stop set in the fourth
// wait still lets the fifth attempt run; its 503 is then returned without the 60 s wait that would
// otherwise follow.
TEST(Retry, PauseDuringAWaitAllowsOneMoreAttemptOnly) {
    std::atomic<bool> stop{false};
    std::vector<seconds> waits;
    // The pause arrives while the fourth wait runs; the wait itself is not cut short.
    api::Sleeper sleeper = [&](seconds wait) {
        // Recorded before the size is tested, so the wait in which the pause arrives is counted as
        // the fourth.
        waits.push_back(wait);
        if (waits.size() == 4) stop = true;
    };
    Script script{{503}};
    auto result = api::with_retries(std::ref(script), stop, sleeper);
    EXPECT_EQ(waits, (std::vector<seconds>{seconds(2), seconds(5), seconds(15), seconds(30)}));
    EXPECT_EQ(script.attempts, 5u);
    // Asserted, not just expected, because the next line reads through the pointer.
    ASSERT_NE(api::error_of(result), nullptr);
    EXPECT_EQ(api::error_of(result)->status, 503);
}

TEST(Outcome, ServerWordsMapToStates) {
    // Only four exact lower-case words lead to a state other than failed. The word for a file that
    // arrived is "stored"; "sent" names the state, not an answer, and so counts as failed, as do
    // "HAVE" and no word at all.
    const std::vector<std::pair<std::optional<std::string>, api::FileState>> rows{
        {"have", api::FileState::have},       {"stored", api::FileState::sent},       {"skip", api::FileState::skip},
        {"refused", api::FileState::refused}, {"sent", api::FileState::failed},       {"need", api::FileState::failed},
        {"HAVE", api::FileState::failed},     {std::nullopt, api::FileState::failed},
    };
    for (const auto& [word, state] : rows)
        EXPECT_EQ(api::state_of(api::answer_state_of(word)), state) << word.value_or("(none)");
}

TEST(Outcome, RecordingCountsBeforeAppending) {
    api::SendProgress progress;
    // The state sent comes twice, so its total of 2 differs from the other counters, and done must
    // reach 6 because it counts failed and refused files too.
    for (auto state : {api::FileState::have, api::FileState::sent, api::FileState::sent, api::FileState::skip,
                       api::FileState::refused, api::FileState::failed})
        api::record_outcome(progress, api::FileResult{"p", "", "", "", state});
    EXPECT_EQ(progress.done.load(), 6u);
    EXPECT_EQ(progress.have.load(), 1u);
    EXPECT_EQ(progress.sent.load(), 2u);
    EXPECT_EQ(progress.skip.load(), 1u);
    EXPECT_EQ(progress.refused.load(), 1u);
    EXPECT_EQ(progress.failed.load(), 1u);
    // All six results share the path "p" and are still kept apart: results are appended, not
    // merged by path.
    EXPECT_EQ(progress.results_copy().size(), 6u);
}

// The digest keeps the path's slashes and spaces out of the file name. The process id in front
// lets the removal of leftover copies tell those of an ended process from those of one still
// running.
TEST(TempCopy, NameIsProcessIdAndDigestOfThePath) {
    const std::string pid = std::to_string(shiftover::platform::process_id());
    EXPECT_EQ(api::temp_copy_name("Alpha/2023/a b.pdf"), pid + "-" + sendtest::sha256_hex("Alpha/2023/a b.pdf"));
    // Checked against a digest written out in full, so that this case does not depend on the
    // test's own hashing helper.
    EXPECT_EQ(api::temp_copy_name(""), pid + "-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(TempCopy, NotesAndMessages) {
    // The whole text is compared, so a change to the wording has to be made here as well.
    EXPECT_EQ(api::read_failure_note("stopped"),
              "It could not be read from TaxDome Drive (stopped). Open TaxDome Drive and check that the file "
              "opens, then try again.");
    EXPECT_EQ(api::copy_unreadable_message("A/b.pdf", "No such file or directory"),
              "The copy of A/b.pdf could not be read: No such file or directory");
}

}  // namespace
