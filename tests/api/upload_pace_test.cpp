// The pace of sending as the run and the window share it, on fake clocks: many workers
// together keep to the chosen limit, a new choice holds within a second for workers already
// waiting, and the office hours follow the local clock however it jumps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "api/pace_probe.h"
#include "api/upload_pace.h"
#include "virtual_time.h"

namespace api = shiftover::api;
using namespace std::chrono_literals;
using api::UploadClock;
using pacetest::expect_rate_held;
using pacetest::Sent;
using pacetest::start;
using pacetest::VirtualTime;

namespace {

constexpr api::LocalTime monday_noon{1, 12, 0};

api::UploadSpeed at_most(double mbit, bool full_outside = false) {
    return {api::SpeedMode::at_most, mbit, full_outside};
}

struct Choice {
    UploadClock::duration at;
    api::UploadSpeed speed;
};

// `workers` threads taking 64 KB pieces from one pace until `length`, while the window's
// thread makes the choices at the given moments; all on one fake clock.
std::vector<Sent> workers_taking(int workers, api::UploadSpeed first, UploadClock::duration length,
                                 const std::vector<Choice>& choices) {
    VirtualTime time(workers + 1);
    api::PaceEnvironment env;
    env.now = [&] { return time.now(); };
    env.sleep = [&](std::chrono::nanoseconds wait) { time.sleep(wait); };
    env.local_time = [] { return monday_noon; };
    api::UploadPace pace(first, env);
    const std::atomic<bool> stop{false};
    std::mutex sent_lock;
    std::vector<Sent> sent;
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back([&] {
            for (;;) {
                const std::uint64_t bytes = pace.take(64 * 1024, stop);
                const auto at = time.now() - start;
                if (at >= length) break;
                std::lock_guard guard(sent_lock);
                sent.push_back({at, bytes});
            }
            time.leave();
        });
    }
    threads.emplace_back([&] {
        for (const Choice& choice : choices) {
            time.sleep(choice.at - (time.now() - start));
            pace.choose(choice.speed);
        }
        time.leave();
    });
    for (auto& thread : threads) thread.join();
    return sent;
}

TEST(UploadPace, ManyWorkersTogetherKeepToAFixedLimitOverAnyTenSeconds) {
    const struct {
        int workers;
        double mbit;
    } cases[] = {{8, 0.5}, {8, 20.0}, {16, 20.0}, {32, 100.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers at " << c.mbit << " Mbit/s");
        const auto sent = workers_taking(c.workers, at_most(c.mbit), 20s, {});
        expect_rate_held(sent, c.mbit, 0s, 20s, 10s, 0.05);
    }
}

TEST(UploadPace, AChoiceHoldsWithinASecondForWorkersAlreadyWaiting) {
    // Down by a factor of twenty, then up by fifty: the workers are waiting in the bucket when
    // each choice is made.
    const auto sent = workers_taking(8, at_most(20.0), 36s, {{12s, at_most(1.0)}, {24s, at_most(50.0)}});
    expect_rate_held(sent, 20.0, 0s, 12s, 10s, 0.05);
    expect_rate_held(sent, 1.0, 12s, 24s, 10s, 0.05);
    expect_rate_held(sent, 50.0, 24s, 36s, 10s, 0.05);
    // A second after each choice the new rate already holds.
    expect_rate_held(sent, 1.0, 13s, 17s, 4s, 0.05);
    expect_rate_held(sent, 50.0, 25s, 29s, 4s, 0.05);
}

TEST(UploadPace, FullSpeedChosenWhileWorkersWaitLetsThemAllThroughWithinASecond) {
    constexpr int workers = 8;
    VirtualTime time(workers + 1);
    api::PaceEnvironment env;
    env.now = [&] { return time.now(); };
    env.sleep = [&](std::chrono::nanoseconds wait) { time.sleep(wait); };
    env.local_time = [] { return monday_noon; };
    api::UploadPace pace(at_most(0.5), env);
    const std::atomic<bool> stop{false};
    constexpr std::uint64_t wanted = 4 * 1024 * 1024;  // far more than 0.5 Mbit/s lets through at once
    std::mutex lock;
    std::vector<UploadClock::time_point> whole;  // when each worker first got all it wanted
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        threads.emplace_back([&] {
            for (;;) {
                if (pace.take(wanted, stop) == wanted) break;
            }
            {
                std::lock_guard guard(lock);
                whole.push_back(time.now());
            }
            time.leave();
        });
    }
    threads.emplace_back([&] {
        time.sleep(5s);
        pace.choose({api::SpeedMode::full, 20.0, false});
        time.leave();
    });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(workers));
    for (const auto at : whole) {
        EXPECT_GE(at, start + 5s);
        EXPECT_LE(at, start + 6s);
    }
}

TEST(UploadPace, OfficeHoursFollowTheLocalClockHoweverItJumps) {
    // One steady clock that goes on, one local clock that the test sets, jumping as daylight
    // saving and a changed time zone make it.
    UploadClock::time_point steady = start;
    api::LocalTime local{1, 17, 58};  // Monday
    api::PaceEnvironment env;
    env.now = [&] { return steady; };
    env.local_time = [&] { return local; };
    env.sleep = [&](std::chrono::nanoseconds wait) { steady += wait; };
    api::UploadPace pace(at_most(2.0, true), env);
    const std::atomic<bool> stop{false};

    const struct {
        const char* what;
        api::LocalTime local;
        api::LimitKind expected;
    } steps[] = {
        {"Monday 17:59, office hours", {1, 17, 59}, api::LimitKind::at_most},
        {"Monday 18:00, after them", {1, 18, 0}, api::LimitKind::none},
        {"daylight saving ends: back to 17:00", {1, 17, 0}, api::LimitKind::at_most},
        {"a time zone further west: Monday 6:30", {1, 6, 30}, api::LimitKind::none},
        {"a time zone further east: Tuesday 9:00", {2, 9, 0}, api::LimitKind::at_most},
        {"the clock set to Saturday noon", {6, 12, 0}, api::LimitKind::none},
        {"and back to a Friday morning", {5, 7, 0}, api::LimitKind::at_most},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        local = step.local;
        // The local time is looked at again within a second.
        steady += api::UploadPace::limit_looked_at;
        EXPECT_EQ(pace.view().limit.kind, step.expected);
        // And the bytes follow: all at once outside the hours, pieces of the limit within them.
        const std::uint64_t wanted = 1024 * 1024;
        const std::uint64_t got = pace.take(wanted, stop);
        if (step.expected == api::LimitKind::none) {
            EXPECT_EQ(got, wanted);
        } else {
            EXPECT_LE(got, api::TokenBucket::piece_at(api::bytes_per_second_of_mbit(2.0)));
        }
    }
}

TEST(UploadPace, FilesInFlightAndRateFollowTheModeAndTheController) {
    UploadClock::time_point steady = start;
    api::PaceEnvironment env;
    env.now = [&] { return steady; };
    env.local_time = [] { return monday_noon; };
    env.sleep = [&](std::chrono::nanoseconds wait) { steady += wait; };
    api::UploadPace pace({}, env);  // automatic, the default
    const api::DelaySettings settings;
    EXPECT_EQ(pace.view().limit.kind, api::LimitKind::automatic);
    ASSERT_TRUE(pace.view().bytes_per_second.has_value());
    EXPECT_DOUBLE_EQ(*pace.view().bytes_per_second, settings.start);
    EXPECT_EQ(pace.files_in_flight(), settings.fewest_in_flight);

    // An empty line: the rate climbs to the controller's ceiling, where nothing is held back,
    // and the files in flight rise to the most.
    for (int i = 0; i < 600; ++i) {
        pace.record_round_trip(20ms);
        steady += 100ms;
    }
    EXPECT_FALSE(pace.view().bytes_per_second.has_value());
    EXPECT_EQ(pace.take(1024 * 1024, std::atomic<bool>{false}), 1024u * 1024u);
    EXPECT_EQ(pace.files_in_flight(), settings.most_in_flight);
    EXPECT_EQ(pace.view().queueing_delay, 0ms);

    // A fixed limit sends no more files at once than without a pace.
    pace.choose(at_most(10.0));
    EXPECT_EQ(pace.files_in_flight(), settings.fewest_in_flight);
    EXPECT_EQ(pace.view().bytes_per_second, api::bytes_per_second_of_mbit(10.0));
    // Full speed: no limit, and as many files as the controller says.
    pace.choose({api::SpeedMode::full, 10.0, false});
    EXPECT_EQ(pace.files_in_flight(), settings.most_in_flight);
    EXPECT_FALSE(pace.view().bytes_per_second.has_value());
    EXPECT_EQ(pace.chosen().mode, api::SpeedMode::full);

    // The server refusing too many: fewer files at once.
    pace.server_refused();
    EXPECT_EQ(pace.files_in_flight(), settings.most_in_flight / 2);
}

TEST(UploadPace, AStoppedRunTakesNothingAndWaitsForNothing) {
    UploadClock::time_point steady = start;
    api::PaceEnvironment env;
    env.now = [&] { return steady; };
    env.local_time = [] { return monday_noon; };
    int sleeps = 0;
    env.sleep = [&](std::chrono::nanoseconds wait) {
        ++sleeps;
        steady += wait;
    };
    api::UploadPace pace(at_most(0.5), env);
    const std::atomic<bool> stopped{true};
    EXPECT_EQ(pace.take(64 * 1024, stopped), 0u);
    EXPECT_EQ(sleeps, 0);
}

// The pace asks small questions of its own only while the automatic speed governs and the
// run's own small requests have been quiet; the probe asks when it wants one.
TEST(UploadPace, SmallRequestsOfItsOwnOnlyWhileLeavingRoomAndQuiet) {
    UploadClock::time_point steady = start;
    std::mutex steady_lock;
    api::PaceEnvironment env;
    env.now = [&] {
        std::lock_guard guard(steady_lock);
        return steady;
    };
    env.local_time = [] { return monday_noon; };
    api::UploadPace pace({}, env);
    EXPECT_TRUE(pace.wants_probe(100ms)) << "nothing heard yet";
    pace.record_round_trip(20ms);
    EXPECT_FALSE(pace.wants_probe(100ms)) << "just heard";
    pace.record_round_trip(2s, api::RoundTripKind::upload_answer);
    pace.record_round_trip(1ms, api::RoundTripKind::connection);
    {
        std::lock_guard guard(steady_lock);
        steady += 100ms;
    }
    EXPECT_TRUE(pace.wants_probe(100ms)) << "uploads' answers and TCP's measure are no small requests";
    pace.choose(at_most(2.0));
    EXPECT_FALSE(pace.wants_probe(100ms)) << "a fixed limit needs no measure";
    pace.choose({api::SpeedMode::full, 20.0, false});
    EXPECT_FALSE(pace.wants_probe(100ms)) << "nor full speed";

    // The probe asks while the pace wants it, and stops asking once it does not.
    pace.choose({});
    std::mutex lock;
    std::condition_variable asked_changed;
    int asked = 0;
    {
        api::PaceProbe probe(
            pace,
            [&] {
                pace.record_round_trip(20ms);
                std::lock_guard guard(lock);
                ++asked;
                asked_changed.notify_all();
            },
            1ms);
        std::unique_lock guard(lock);
        ASSERT_TRUE(asked_changed.wait_for(guard, 60s, [&] { return asked >= 1; }));
        guard.unlock();
        // The clock stands still: the round trip just recorded keeps the pace from wanting
        // another, however often the probe looks.
        const int before = asked;
        for (int i = 0; i < 50 && pace.wants_probe(1ms); ++i) std::this_thread::yield();
        EXPECT_FALSE(pace.wants_probe(1ms));
        guard.lock();
        EXPECT_LE(asked, before + 1);
    }
}

}  // namespace
