// What the taskbar button shows of a sending run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/taskbar.h"

using namespace shiftover;
using namespace shiftover::app;
using platform::TaskbarState;

namespace {

// A running run shows on the Move and the Finish step alike, while a stopped one shows only on
// Move with files still to handle; a fatal text then gives error in place of paused.
TEST(Taskbar, FollowsTheRun) {
    struct Case {
        const char* what;
        Step step;
        bool running;
        std::uint64_t done, total;
        std::optional<std::string> fatal;
        // An empty view, written {}, stands for a cleared button.
        TaskbarView shown;
    };
    const std::vector<Case> cases = {
        {"before any run", Step::Connect, false, 0, 0, {}, {}},
        {"sending", Step::Move, true, 120, 5000, {}, {TaskbarState::normal, 120, 5000}},
        {"paused", Step::Move, false, 120, 5000, {}, {TaskbarState::paused, 120, 5000}},
        {"stopped by a refused key",
         Step::Move,
         false,
         120,
         5000,
         "ZARVO refused this request.",
         {TaskbarState::error, 120, 5000}},
        {"every file handled: cleared", Step::Move, false, 5000, 5000, {}, {}},
        {"an empty run waiting for the check", Step::Move, false, 0, 0, {}, {}},
        {"on to the check of what arrived", Step::Finish, false, 120, 5000, {}, {}},
        {"a run started from the Finish page shows while it runs",
         Step::Finish,
         true,
         3,
         10,
         {},
         {TaskbarState::normal, 3, 10}},
    };
    for (const auto& c : cases) {
        AppState state = construct_with({});
        state.step = c.step;
        // Taken by reference, so the values set below land in the progress the state holds.
        auto& p = *state.run.progress;
        p.running = c.running;
        p.done = c.done;
        p.total = c.total;
        p.fatal = c.fatal;
        EXPECT_EQ(taskbar_view(state), c.shown) << c.what;
    }
}

// One follower serves the whole test, so each expectation depends on the views given before it;
// nullopt means there is nothing new to hand on.
TEST(Taskbar, OnlyWhatChangedIsHandedOn) {
    TaskbarFollower follower;
    const TaskbarView sending{TaskbarState::normal, 1, 10};
    EXPECT_EQ(follower.next({}), TaskbarView{}) << "the first view is always shown";
    EXPECT_EQ(follower.next({}), std::nullopt);
    EXPECT_EQ(follower.next(sending), sending);
    EXPECT_EQ(follower.next(sending), std::nullopt);
    // State and total are unchanged here: done going from 1 to 2 is enough to count as a change.
    EXPECT_EQ(follower.next({TaskbarState::normal, 2, 10}), (TaskbarView{TaskbarState::normal, 2, 10}));
    // The empty view is handed on again after a shown one; otherwise the button would stay at 2 of
    // 10.
    EXPECT_EQ(follower.next({}), TaskbarView{});
}

}  // namespace
