// One environment, given once to the move's state: the upload pace, a run and the steps take
// their clock, local time and sleeper from it.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "move/environment.h"
#include "move/state.h"

using namespace shiftover;
using namespace shiftover::app;

TEST(MoveEnvironment, ThePaceReadsTheLocalTimeOfTheEnvironmentGivenOnce) {
    struct Case {
        const char* name;
        std::optional<platform::LocalReading> now;
        api::LimitKind expected;
    };
    // The readings are weekday, hour and minute, with 6 for Saturday. An empty reading is a real
    // input here: it must give the automatic limit, as office hours do, and not full speed.
    const Case cases[] = {
        {"a Saturday morning is outside office hours", platform::LocalReading{6, 10, 0}, api::LimitKind::none},
        {"a Tuesday morning is in them", platform::LocalReading{2, 10, 0}, api::LimitKind::automatic},
        {"a weekday evening is outside them", platform::LocalReading{3, 19, 30}, api::LimitKind::none},
        {"a computer that cannot say is taken to be in them", std::nullopt, api::LimitKind::automatic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment env;
        env.local_time = [now = c.now] { return now; };
        AppState state = construct_with({}, env);
        // The last field ties the limit to office hours, so one choice gives no limit at 10:00 on
        // Saturday and the automatic one at 10:00 on Tuesday. The local time must be in env before
        // construct_with, which hands it to the pace.
        state.run.upload_pace->choose({api::SpeedMode::automatic, 20.0, true});
        EXPECT_EQ(state.run.upload_pace->view().limit.kind, c.expected);
    }
}

TEST(MoveEnvironment, ARunAndTheStepsTakeTheirTimeFromIt) {
    std::vector<std::chrono::seconds> slept;
    const auto at = MoveClock::time_point() + std::chrono::hours(7);
    Environment env;
    env.clock = [at] { return at; };
    env.local_time = [] { return std::optional<platform::LocalReading>(platform::LocalReading{1, 9, 15}); };
    env.sleep = [&slept](std::chrono::seconds wait) { slept.push_back(wait); };
    // The run's own sleeper is set only to be caught: for_run has to put env.sleep in its place,
    // and the one wait of 30 seconds in slept shows that it did.
    env.run.sleep = [](std::chrono::seconds) { ADD_FAILURE() << "a run sleeps by the environment's sleeper"; };
    auto pace = std::make_shared<api::UploadPace>();

    const api::SendEnvironment run = env.for_run(pace);
    ASSERT_TRUE(run.sleep);
    run.sleep(std::chrono::seconds(30));
    EXPECT_EQ(slept, std::vector<std::chrono::seconds>{std::chrono::seconds(30)});
    ASSERT_TRUE(run.local_time);
    EXPECT_EQ(run.local_time()->minute, 15);
    EXPECT_EQ(run.pace, pace);
    EXPECT_EQ(env.now(), at);

    EXPECT_EQ(env.step_time().time_now(), at) << "the steps' waits are shown by the environment's clock";
    // Until steps.now is set, step_time falls back on env.clock; once set, it wins, here by 5
    // seconds.
    env.steps.now = [at] { return at + std::chrono::seconds(5); };
    EXPECT_EQ(env.step_time().time_now(), at + std::chrono::seconds(5)) << "unless they bring their own";

    auto own = std::make_shared<api::UploadPace>();
    env.run.pace = own;
    EXPECT_EQ(env.for_run(pace).pace, own) << "a run's environment may bring its own pace";
}
