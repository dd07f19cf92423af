#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "main/app_state.h"
#include "main/frame_pacing.h"
#include "net/report_slot.h"

using namespace shiftover;
using namespace shiftover::app;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the window's loop without input: wait as long as the pacer allows, then poll. The
// picture stands still (only the state is looked at). Returns the longest wait allowed.
double loop_until_idle(AppState& state, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    double longest = 0;
    FramePacer pacer;
    pacer.frame_drawn(work_in_progress(state), 1);
    while (state.busy && Clock::now() < deadline) {
        const auto wait = pacer.next_wait(work_in_progress(state));
        EXPECT_TRUE(wait) << "a running task must wake the window by itself";
        if (!wait) break;
        longest = std::max(longest, *wait);
        std::this_thread::sleep_for(std::chrono::duration<double>(*wait));
        poll_task(state);
        pacer.frame_drawn(work_in_progress(state), 1);
    }
    return longest;
}

}  // namespace

TEST(Tasks, OutcomeIsAppliedWithinAQuarterSecondOfTheEndWithoutInput) {
    AppState state = construct_with({});
    std::atomic<Clock::rep> ended{0};
    start_task(state, "Working…", [&ended] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ended = Clock::now().time_since_epoch().count();
        return TaskOutcome{outcome::PreviewReady{json{{"done", true}}}};
    });
    ASSERT_TRUE(state.busy);
    EXPECT_EQ(state.busy->text, "Working…");
    const double longest_wait = loop_until_idle(state, std::chrono::seconds(60));
    const auto applied = Clock::now();
    ASSERT_FALSE(state.busy);
    ASSERT_TRUE(state.preview);
    // The window never sleeps longer than a quarter second while a task runs, so the
    // outcome is applied by the first poll after the end.
    EXPECT_LE(longest_wait, 0.25);
    const auto latency = applied - Clock::time_point(Clock::duration(ended.load()));
    // The waits above are what promises the quarter second; wall time only as a coarse
    // check, far above it, that a loaded machine's late wake-ups cannot reach.
    EXPECT_LT(latency, std::chrono::seconds(30));
}

TEST(Tasks, ASecondTaskReplacesTheFirstWhoseOutcomeIsLost) {
    AppState state = construct_with({});
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> first_done{false};
    start_task(state, "First…", [&] {
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        }
        // Told only once the lock is let go: the test's mutex ends with the test.
        first_done = true;
        return TaskOutcome{outcome::PreviewReady{json{{"from", "first"}}}};
    });
    start_task(state, "Second…", [] { return TaskOutcome{outcome::PreviewReady{json{{"from", "second"}}}}; });
    EXPECT_EQ(state.busy->text, "Second…");
    loop_until_idle(state, std::chrono::seconds(5));
    ASSERT_TRUE(state.preview);
    EXPECT_EQ((*state.preview)["from"], "second");
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!first_done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(first_done);
    poll_task(state);
    EXPECT_EQ((*state.preview)["from"], "second");
}

TEST(Tasks, AFailingWorkEndsWithAClearMessageInsteadOfASpinner) {
    AppState state = construct_with({});
    start_task(state, "Working…", []() -> TaskOutcome { throw std::runtime_error("disk on fire"); });
    loop_until_idle(state, std::chrono::seconds(5));
    ASSERT_FALSE(state.busy);
    ASSERT_TRUE(state.page_message);
    EXPECT_NE(state.page_message->find("ended without an answer"), std::string::npos);
    EXPECT_NE(state.page_message->find("disk on fire"), std::string::npos);
}

TEST(Tasks, TheReportOfAFailedSearchReachesTheWindowAndLeavesWithTheNextTask) {
    AppState state = construct_with({});
    start_task(state, "Connecting…", [] {
        net::ReachReport report;
        report.address = "https://zarvo.example.com";
        net::report_slot_put(report);
        return TaskOutcome{outcome::Failed{"no way"}};
    });
    loop_until_idle(state, std::chrono::seconds(5));
    ASSERT_TRUE(state.reach_report);
    EXPECT_EQ(state.reach_report->address, "https://zarvo.example.com");
    start_task(state, "Other…", [] { return TaskOutcome{outcome::PreviewReady{json::object()}}; });
    loop_until_idle(state, std::chrono::seconds(5));
    EXPECT_FALSE(state.reach_report);
    EXPECT_FALSE(state.page_message);
}

// Tasks that end at once, each started as soon as the one before handed its outcome back (a
// step that fails at once and is asked again): each one runs and hands its outcome back, though
// the thread before may still be ending as the next begins.
TEST(Tasks, QuickTasksOneAfterAnotherEachRunAndHandTheirOutcomeBack) {
    AppState state = construct_with({});
    constexpr int tasks = 3000;
    std::atomic<int> ran{0};
    for (int i = 0; i < tasks; ++i) {
        start_task(state, "Working…", [&ran] {
            ran.fetch_add(1);
            return TaskOutcome{outcome::Failed{"at once"}};
        });
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (state.busy && Clock::now() < limit) {
            poll_task(state);
            std::this_thread::yield();
        }
        ASSERT_FALSE(state.busy) << "task " << i << " never handed its outcome back";
        ASSERT_EQ(state.page_message, "at once");
    }
    EXPECT_EQ(ran.load(), tasks);
}

TEST(Tasks, NothingHeldMeansNothingToDo) {
    AppState state = construct_with({});
    poll_task(state);
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(work_in_progress(state));
    state.send_progress->running = true;
    EXPECT_TRUE(work_in_progress(state));
}
