#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "main/frame_pacing.h"
#include "move/core.h"
#include "move/state.h"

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
        tick(state);
        pacer.frame_drawn(work_in_progress(state), 1);
    }
    return longest;
}

// A preview told apart from others by its count of new clients.
api::Preview marked_preview(std::int64_t mark) {
    api::Preview preview;
    preview.counts.new_clients = mark;
    return preview;
}

}  // namespace

TEST(Tasks, OutcomeIsAppliedWithinAQuarterSecondOfTheEndWithoutInput) {
    AppState state = construct_with({});
    std::atomic<Clock::rep> ended{0};
    start_task(state, TaskKind::other, "Working…", [&ended] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ended = Clock::now().time_since_epoch().count();
        return TaskOutcome{outcome::PreviewReady{api::Preview{}}};
    });
    ASSERT_TRUE(state.busy);
    EXPECT_EQ(state.busy->text, "Working…");
    const double longest_wait = loop_until_idle(state, std::chrono::seconds(60));
    const auto applied = Clock::now();
    ASSERT_FALSE(state.busy);
    ASSERT_TRUE(state.move.import.preview);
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
    start_task(state, TaskKind::other, "First…", [&] {
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        }
        // Told only once the lock is let go: the test's mutex ends with the test.
        first_done = true;
        return TaskOutcome{outcome::PreviewReady{marked_preview(1)}};
    });
    start_task(state, TaskKind::other, "Second…", [] { return TaskOutcome{outcome::PreviewReady{marked_preview(2)}}; });
    EXPECT_EQ(state.busy->text, "Second…");
    loop_until_idle(state, std::chrono::seconds(5));
    ASSERT_TRUE(state.move.import.preview);
    EXPECT_EQ(state.move.import.preview->counts.new_clients, 2) << "the second task's preview";
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!first_done && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(first_done);
    tick(state);
    EXPECT_EQ(state.move.import.preview->counts.new_clients, 2) << "the second task's preview";
}

TEST(Tasks, AFailingWorkEndsWithAClearMessageInsteadOfASpinner) {
    AppState state = construct_with({});
    start_task(state, TaskKind::other, "Working…", []() -> TaskOutcome { throw std::runtime_error("disk on fire"); });
    loop_until_idle(state, std::chrono::seconds(5));
    ASSERT_FALSE(state.busy);
    ASSERT_TRUE(state.page_message);
    EXPECT_NE(state.page_message->find("ended without an answer"), std::string::npos);
    EXPECT_NE(state.page_message->find("disk on fire"), std::string::npos);
}

TEST(Tasks, TheReportOfAFailedSearchReachesTheWindowAndLeavesWithTheNextTask) {
    AppState state = construct_with({});
    const auto failed_search = [] {
        net::ReachReport report;
        report.address = "https://zarvo.example.com";
        return TaskOutcome{outcome::Failed{"no way", false, report}};
    };
    start_task(state, TaskKind::connect, "Connecting…", failed_search);
    loop_until_idle(state, std::chrono::seconds(5));
    ASSERT_TRUE(state.connect.reach_report);
    EXPECT_EQ(state.connect.reach_report->address, "https://zarvo.example.com");
    start_task(state, TaskKind::other, "Other…", [] { return TaskOutcome{outcome::PreviewReady{api::Preview{}}}; });
    loop_until_idle(state, std::chrono::seconds(5));
    EXPECT_FALSE(state.connect.reach_report);
    EXPECT_FALSE(state.page_message);

    // A failure that found a way brings no report, and leaves none held before.
    start_task(state, TaskKind::connect, "Connecting…", failed_search);
    loop_until_idle(state, std::chrono::seconds(5));
    ASSERT_TRUE(state.connect.reach_report);
    start_task(state, TaskKind::connect, "Connecting…", [] { return TaskOutcome{outcome::Failed{"refused"}}; });
    loop_until_idle(state, std::chrono::seconds(5));
    EXPECT_FALSE(state.connect.reach_report);
    EXPECT_EQ(state.page_message, "refused");
}

// Tasks that end at once, each started as soon as the one before handed its outcome back (a
// step that fails at once and is asked again): each one runs and hands its outcome back, though
// the thread before may still be ending as the next begins.
TEST(Tasks, QuickTasksOneAfterAnotherEachRunAndHandTheirOutcomeBack) {
    AppState state = construct_with({});
    constexpr int tasks = 3000;
    std::atomic<int> ran{0};
    for (int i = 0; i < tasks; ++i) {
        start_task(state, TaskKind::other, "Working…", [&ran] {
            ran.fetch_add(1);
            return TaskOutcome{outcome::Failed{"at once"}};
        });
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (state.busy && Clock::now() < limit) {
            tick(state);
            std::this_thread::yield();
        }
        ASSERT_FALSE(state.busy) << "task " << i << " never handed its outcome back";
        ASSERT_EQ(state.page_message, "at once");
    }
    EXPECT_EQ(ran.load(), tasks);
}

TEST(Tasks, NothingHeldMeansNothingToDo) {
    AppState state = construct_with({});
    tick(state);
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(work_in_progress(state));
    state.run.progress->running = true;
    EXPECT_TRUE(work_in_progress(state));
}
