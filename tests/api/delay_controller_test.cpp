// The rate that leaves room for the office, on round trips recorded or simulated against a
// line with a queue in front of it, with the clock passed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api/delay_controller.h"

namespace api = shiftover::api;
using namespace std::chrono_literals;
using api::UploadClock;

namespace {

constexpr UploadClock::time_point start{};
constexpr double mbit = 1'000'000.0 / 8.0;  // bytes a second
constexpr double ms = 0.001;

// An uplink with a router's queue in front of it (up to a second of it): what goes in faster
// than the line carries waits there.
struct Line {
    double capacity = 0;  // bytes a second; 0: no line in the way (a recorded series)
    double queue = 0;     // seconds waiting in front of it
    double buffer = 1.0;  // the most the router holds, seconds
    void carry(double rate, double seconds) {
        if (capacity <= 0) return;
        queue = std::clamp(queue + (rate - capacity) / capacity * seconds, 0.0, buffer);
    }
};

// The round trip answered at `t` on a line of `own` seconds each way and back, as real answers
// come: what went in at t0, behind the queue then, is answered at t0 + own + queue(t0). So a
// change of rate shows only a round trip of the queued line later.
std::function<double(double, const Line&, std::minstd_rand&)> answered_late(double own) {
    auto history = std::make_shared<std::deque<std::pair<double, double>>>();
    return [history, own](double t, const Line& line, std::minstd_rand&) {
        history->emplace_back(t, line.queue);
        double answered = own + history->front().second;
        while (!history->empty() && history->front().first + own + history->front().second <= t) {
            answered = own + history->front().second;
            if (history->size() == 1) break;
            history->pop_front();
        }
        return answered;
    };
}

// One round trip every 20 ms, as answers arrive while files are sent.
constexpr double sample_every = 0.020;

struct Point {
    double t;      // seconds since the run began
    double rate;   // bytes a second, after this round trip
    double queue;  // the line's real queue, seconds
    int in_flight;
};

struct Row {
    const char* proves;
    double seconds;   // how long the run lasts
    double ceiling;   // bytes a second
    double start;     // bytes a second
    double capacity;  // of the line, bytes a second; 0: a recorded series only
    // The round trip, seconds, at `t`, given the line (its queue already moved on) and the rate.
    std::function<double(double t, const Line& line, std::minstd_rand& random)> round_trip;
    // The steady clock's reading at `t` (a clock that jumps in some rows).
    std::function<UploadClock::time_point(double t)> clock;
    std::function<void(const std::vector<Point>& trace, const api::DelaySettings& settings)> check;
    double buffer = 1.0;  // the router's, seconds
    // The most the run sends at `t` (bytes a second) whatever its rate; empty: all the rate.
    std::function<double(double t)> sends{};
    // TCP's own measure and an upload's answer at `t`, seconds, given beside each round trip;
    // empty: none of that kind.
    std::function<double(double t, const Line& line)> connection{};
    std::function<double(double t, const Line& line)> upload_answer{};
};

UploadClock::time_point steady(double t) {
    return start + std::chrono::duration_cast<UploadClock::duration>(std::chrono::duration<double>(t));
}

std::vector<Point> run(const Row& row, api::DelayController& controller) {
    std::minstd_rand random(20261214);
    Line line{row.capacity, 0.0};
    std::vector<Point> trace;
    line.buffer = row.buffer;
    for (double t = 0; t < row.seconds; t += sample_every) {
        const double sent = row.sends ? std::min(controller.rate(), row.sends(t)) : controller.rate();
        line.carry(sent, sample_every);
        controller.record_sent(static_cast<std::uint64_t>(sent * sample_every), row.clock ? row.clock(t) : steady(t));
        const double round_trip = row.round_trip(t, line, random);
        const auto now = row.clock ? row.clock(t) : steady(t);
        const auto nanoseconds = [](double seconds) {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        };
        if (row.connection)
            controller.record_round_trip(nanoseconds(row.connection(t, line)), now, api::RoundTripKind::connection);
        if (row.upload_answer)
            controller.record_round_trip(nanoseconds(row.upload_answer(t, line)), now,
                                         api::RoundTripKind::upload_answer);
        controller.record_round_trip(nanoseconds(round_trip), now);
        trace.push_back({t, controller.rate(), line.queue, controller.in_flight()});
    }
    return trace;
}

// The points with `from` <= t < `to`.
std::vector<Point> between(const std::vector<Point>& trace, double from, double to) {
    std::vector<Point> part;
    for (const Point& p : trace) {
        if (p.t >= from && p.t < to) part.push_back(p);
    }
    return part;
}
double mean_rate(const std::vector<Point>& points) {
    double sum = 0;
    for (const Point& p : points) sum += p.rate;
    return points.empty() ? 0 : sum / static_cast<double>(points.size());
}
// What the line carried: all it can while something waits in front of it.
double mean_carried(const std::vector<Point>& points, double capacity) {
    double sum = 0;
    for (const Point& p : points) sum += p.queue > 0 ? capacity : std::min(p.rate, capacity);
    return points.empty() ? 0 : sum / static_cast<double>(points.size());
}
double most_queue(const std::vector<Point>& points) {
    double most = 0;
    for (const Point& p : points) most = std::max(most, p.queue);
    return most;
}
double mean_queue(const std::vector<Point>& points) {
    double sum = 0;
    for (const Point& p : points) sum += p.queue;
    return points.empty() ? 0 : sum / static_cast<double>(points.size());
}
// The first time the rate reaches `rate`, or -1.
double first_reaching(const std::vector<Point>& trace, double rate, double from = 0) {
    for (const Point& p : trace) {
        if (p.t >= from && p.rate >= rate) return p.t;
    }
    return -1;
}
void expect_within_bounds(const std::vector<Point>& trace, const api::DelaySettings& settings) {
    for (const Point& p : trace) {
        ASSERT_TRUE(std::isfinite(p.rate)) << "at " << p.t << " s";
        ASSERT_GE(p.rate, settings.floor) << "at " << p.t << " s";
        ASSERT_LE(p.rate, settings.ceiling) << "at " << p.t << " s";
        ASSERT_GE(p.in_flight, settings.fewest_in_flight) << "at " << p.t << " s";
        ASSERT_LE(p.in_flight, settings.most_in_flight) << "at " << p.t << " s";
    }
}

// A line's own round trip, 30 ms, plus its queue.
double over_the_line(const Line& line) { return 30 * ms + line.queue; }

TEST(DelayController, RecordedAndSimulatedLinesTable) {
    const Row rows[] = {
        {"an idle line: the rate climbs to the ceiling and the files in flight to the most", 120, 100 * mbit, 2 * mbit,
         0, [](double, const Line&, std::minstd_rand&) { return 30 * ms; }, nullptr,
         [](const std::vector<Point>& trace, const api::DelaySettings& settings) {
             const double reached = first_reaching(trace, settings.ceiling);
             EXPECT_GE(reached, 0);
             EXPECT_LT(reached, 40);
             EXPECT_EQ(trace.back().rate, settings.ceiling);
             EXPECT_EQ(trace.back().in_flight, settings.most_in_flight);
         }},

        {"a recorded queue building from 0 to 200 ms: the rate is cut as soon as it passes 25 ms", 40, 100 * mbit,
         50 * mbit, 0,
         [](double t, const Line&, std::minstd_rand&) {
             // 10 s steady, then 200 ms more over 20 s, then it stays.
             return 30 * ms + std::clamp((t - 10) / 20, 0.0, 1.0) * 200 * ms;
         },
         nullptr,
         [](const std::vector<Point>& trace, const api::DelaySettings& settings) {
             // Under the target (until 12.5 s) it never falls; over it (from 12.5 s on, allowing
             // for the last four round trips) it never grows.
             for (std::size_t i = 1; i < trace.size(); ++i) {
                 if (trace[i].t < 12.4) {
                     EXPECT_GE(trace[i].rate, trace[i - 1].rate) << trace[i].t;
                 }
                 if (trace[i].t > 12.6) {
                     EXPECT_LE(trace[i].rate, trace[i - 1].rate) << trace[i].t;
                 }
             }
             // With 200 ms queued it is at the floor.
             EXPECT_EQ(trace.back().rate, settings.floor);
             EXPECT_EQ(trace.back().in_flight, settings.fewest_in_flight);
         }},

        {"our own queue on a 20 Mbit/s line, starting at 80 Mbit/s: cut until the delay is 25 ms "
         "or less, while still using the line",
         600, 1000 * mbit, 80 * mbit, 20 * mbit,
         [](double, const Line& line, std::minstd_rand&) { return over_the_line(line); }, nullptr,
         [](const std::vector<Point>& trace, const api::DelaySettings&) {
             const auto early = between(trace, 0, 10);
             EXPECT_GT(most_queue(early), 100 * ms);  // the queue did build
             double under_target = -1;
             for (const Point& p : trace) {
                 if (p.t > 1 && p.queue <= 25 * ms) {
                     under_target = p.t;
                     break;
                 }
             }
             EXPECT_GT(under_target, 0);
             EXPECT_LT(under_target, 10);
             for (const double from : {60.0, 300.0, 540.0}) {
                 SCOPED_TRACE(from);
                 const auto settled = between(trace, from, from + 60);
                 // The queue swings around a little, building to just over the target and
                 // emptying again.
                 EXPECT_LE(mean_queue(settled), 12.5 * ms);
                 EXPECT_LE(most_queue(settled), 40 * ms);
                 EXPECT_GE(mean_rate(settled), 0.9 * 20 * mbit);
             }
         }},

        {"another sender fills the line whatever we do: we yield to the floor and never under it", 300, 100 * mbit,
         2 * mbit, 0, [](double t, const Line&, std::minstd_rand&) { return t < 30 ? 30 * ms : 30 * ms + 300 * ms; },
         nullptr,
         [](const std::vector<Point>& trace, const api::DelaySettings& settings) {
             EXPECT_GT(between(trace, 29, 30).front().rate, 10 * mbit);  // it had grown meanwhile
             double floored = -1;
             for (const Point& p : between(trace, 30, 300)) {
                 if (p.rate <= settings.floor) {
                     floored = p.t;
                     break;
                 }
             }
             EXPECT_GE(floored, 30);
             EXPECT_LT(floored, 40);
             for (const Point& p : between(trace, floored, 300)) ASSERT_EQ(p.rate, settings.floor) << p.t;
         }},

        {"Wi-Fi, round trips varying by 20 ms either way by themselves: the rate does not starve", 600, 1000 * mbit,
         2 * mbit, 20 * mbit,
         [](double, const Line& line, std::minstd_rand& random) {
             const double jitter = static_cast<double>(random() % 41) - 20;  // -20..20 ms
             return over_the_line(line) + 20 * ms + jitter * ms;
         },
         nullptr,
         [](const std::vector<Point>& trace, const api::DelaySettings& settings) {
             for (const double from : {60.0, 300.0, 540.0}) {
                 SCOPED_TRACE(from);
                 const auto part = between(trace, from, from + 60);
                 EXPECT_GE(mean_rate(part), 0.5 * 20 * mbit);
                 EXPECT_GE(mean_rate(part), 20 * settings.floor);
                 EXPECT_LE(mean_queue(part), 50 * ms);
             }
         }},

        {"a server slow for ten minutes for its own reasons: its slowness becomes the base within "
         "the base window, and the rate recovers",
         960, 100 * mbit, 2 * mbit, 0,
         [](double t, const Line&, std::minstd_rand&) { return t >= 60 && t < 660 ? 180 * ms : 30 * ms; }, nullptr,
         [](const std::vector<Point>& trace, const api::DelaySettings& settings) {
             EXPECT_EQ(between(trace, 59, 60).front().rate, settings.ceiling);
             // Taken for a full line at first.
             EXPECT_EQ(between(trace, 80, 81).front().rate, settings.floor);
             // Within the base window and a minute the old base is forgotten, and the rate is
             // back at the ceiling well before the server is quick again.
             const double recovered = first_reaching(trace, settings.ceiling, 80);
             EXPECT_GT(recovered, 60 + 4 * 60);
             EXPECT_LT(recovered, 60 + 6 * 60 + 60);
             for (const Point& p : between(trace, recovered, 660)) ASSERT_EQ(p.rate, settings.ceiling) << p.t;
             // The server quick again: no queue, nothing to cut.
             for (const Point& p : between(trace, 660, 960)) ASSERT_EQ(p.rate, settings.ceiling) << p.t;
         }},

        {"a router holding 300 ms in front of a 20 Mbit/s line, each answer telling of the queue "
         "a round trip ago: the queue stays near the target, the line stays busy",
         600, 1000 * mbit, 2 * mbit, 20 * mbit, answered_late(20 * ms), nullptr,
         [](const std::vector<Point>& trace, const api::DelaySettings&) {
             for (const double from : {60.0, 300.0, 540.0}) {
                 SCOPED_TRACE(from);
                 const auto settled = between(trace, from, from + 60);
                 EXPECT_LE(mean_queue(settled), 25 * ms);
                 EXPECT_LE(most_queue(settled), 60 * ms);
                 EXPECT_GE(mean_carried(settled, 20 * mbit), 0.8 * 20 * mbit);
                 EXPECT_GE(mean_rate(settled), 0.8 * 20 * mbit);
             }
         },
         0.3},

        {"a run that sends 5 Mbit/s whatever its rate (its files wait for answers): the rate "
         "grows to no more than twice that, and on once the run sends more",
         120, 1000 * mbit, 2 * mbit, 0, [](double, const Line&, std::minstd_rand&) { return 30 * ms; }, nullptr,
         [](const std::vector<Point>& trace, const api::DelaySettings& settings) {
             for (const Point& p : between(trace, 10, 60)) ASSERT_LE(p.rate, 2.2 * 5 * mbit) << p.t;
             const double reached = first_reaching(trace, settings.ceiling, 60);
             EXPECT_GE(reached, 60);
             EXPECT_LT(reached, 90);
         },
         1.0, [](double t) { return t < 60 ? 5 * mbit : 1e12; }},

        {"the clock jumps back an hour, then forward a day: no failure, a sane rate, windows afresh", 240, 100 * mbit,
         2 * mbit, 20 * mbit, [](double, const Line& line, std::minstd_rand&) { return over_the_line(line); },
         [](double t) {
             if (t < 60) return steady(t);
             if (t < 120) return steady(t) - 1h;
             return steady(t) + 24h;
         },
         [](const std::vector<Point>& trace, const api::DelaySettings&) {
             // Still holding the queue near the target after each jump.
             for (const double from : {80.0, 140.0, 200.0}) {
                 SCOPED_TRACE(from);
                 const auto part = between(trace, from, from + 40);
                 EXPECT_LE(most_queue(part), 40 * ms);
                 EXPECT_GE(mean_rate(part), 0.85 * 20 * mbit);
             }
         }},

        {"ZARVO next door behind a box that ends TCP on this computer and also queues (a 300 ms "
         "router, the box's 10 ms, large files' tails of seconds): the requests keep the queue near "
         "the target and the line busy",
         300,
         1000 * mbit,
         2 * mbit,
         20 * mbit,
         answered_late(1 * ms),
         nullptr,
         [](const std::vector<Point>& trace, const api::DelaySettings&) {
             for (const double from : {60.0, 200.0}) {
                 SCOPED_TRACE(from);
                 const auto settled = between(trace, from, from + 60);
                 EXPECT_LE(mean_queue(settled), 25 * ms);
                 EXPECT_LE(most_queue(settled), 60 * ms);
                 EXPECT_GE(mean_carried(settled, 20 * mbit), 0.8 * 20 * mbit);
             }
         },
         0.3,
         {},
         [](double, const Line& line) { return 50e-6 + std::min(line.queue, 10 * ms); },
         [](double, const Line& line) { return 2.0 + 1 * ms + line.queue; }},

        {"a server slow for ten minutes on a direct line, TCP's measure showing the line empty: "
         "never taken for a full line",
         900,
         100 * mbit,
         2 * mbit,
         0,
         [](double t, const Line&, std::minstd_rand&) { return t >= 60 && t < 660 ? 180 * ms : 30 * ms; },
         nullptr,
         [](const std::vector<Point>& trace, const api::DelaySettings& settings) {
             const double reached = first_reaching(trace, settings.ceiling);
             ASSERT_GE(reached, 0);
             for (const Point& p : between(trace, reached, 900)) ASSERT_EQ(p.rate, settings.ceiling) << p.t;
         },
         1.0,
         {},
         [](double, const Line&) { return 28 * ms; }},

        {"the clock jumps forward a minute (the computer slept): one step of growth at most, and "
         "the queue held near the target after it",
         240, 1000 * mbit, 2 * mbit, 20 * mbit,
         [](double, const Line& line, std::minstd_rand&) { return over_the_line(line); },
         [](double t) { return t < 90 ? steady(t) : steady(t) + 1min; },
         [](const std::vector<Point>& trace, const api::DelaySettings&) {
             const double before = between(trace, 89.9, 90).front().rate;
             const double after = between(trace, 90, 90.1).front().rate;
             EXPECT_LE(after, 2 * before);
             const auto part = between(trace, 120, 240);
             EXPECT_LE(mean_queue(part), 25 * ms);
             EXPECT_LE(most_queue(part), 60 * ms);
             EXPECT_GE(mean_rate(part), 0.8 * 20 * mbit);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.proves);
        api::DelaySettings settings;
        settings.ceiling = row.ceiling;
        settings.start = row.start;
        api::DelayController controller(settings);
        const auto trace = run(row, controller);
        expect_within_bounds(trace, settings);
        row.check(trace, settings);
    }
}

TEST(DelayController, OnALineOfItsOwnItKeepsTheQueueShortAndTheLineBusyForHalfAnHour) {
    // From a line barely above the floor to a fast one. Half an hour is six base windows: the
    // base stays the line's own round trip, never creeping up to include our queue.
    for (const double line_mbit : {0.3, 1.0, 20.0, 500.0}) {
        SCOPED_TRACE(line_mbit);
        api::DelaySettings settings;
        api::DelayController controller(settings);
        const Row row{"",
                      1800,
                      settings.ceiling,
                      settings.start,
                      line_mbit * mbit,
                      [](double, const Line& line, std::minstd_rand&) { return over_the_line(line); },
                      nullptr,
                      nullptr};
        const auto trace = run(row, controller);
        expect_within_bounds(trace, settings);
        for (double from = 300; from < 1800; from += 300) {
            SCOPED_TRACE(from);
            const auto part = between(trace, from, from + 300);
            EXPECT_LE(mean_queue(part), 12.5 * ms);
            EXPECT_LE(most_queue(part), 40 * ms);
            EXPECT_GE(mean_rate(part), 0.9 * line_mbit * mbit);
        }
        ASSERT_TRUE(controller.base_delay().has_value());
        EXPECT_NEAR(std::chrono::duration<double>(*controller.base_delay()).count(), 30 * ms, 1 * ms);
    }
}

TEST(DelayController, WithoutRoundTripsTheRateStaysAsItIs) {
    api::DelaySettings settings;
    settings.start = 5 * mbit;
    api::DelayController controller(settings);
    EXPECT_EQ(controller.rate(), 5 * mbit);
    EXPECT_EQ(controller.in_flight(), settings.fewest_in_flight);
    EXPECT_FALSE(controller.queueing_delay().has_value());
    EXPECT_FALSE(controller.base_delay().has_value());
}

TEST(DelayController, TheFirstRoundTripIsTheBaseAndChangesNothing) {
    api::DelaySettings settings;
    settings.start = 5 * mbit;
    api::DelayController controller(settings);
    controller.record_round_trip(40ms, start + 1h);
    EXPECT_EQ(controller.rate(), 5 * mbit);
    EXPECT_EQ(controller.base_delay(), 40ms);
    EXPECT_EQ(controller.queueing_delay(), 0ms);
}

TEST(DelayController, TheQueueIsTheLowestOfTheLastFourAboveTheLowestOfTheWindow) {
    api::DelayController controller;
    const struct {
        std::chrono::milliseconds round_trip;
        std::chrono::milliseconds base;
        std::chrono::milliseconds queue;
    } steps[] = {
        {50ms, 50ms, 0ms},   {40ms, 40ms, 0ms},   {90ms, 40ms, 0ms},    {95ms, 40ms, 0ms},
        {99ms, 40ms, 0ms},   {97ms, 40ms, 50ms},  {60ms, 40ms, 20ms},   {200ms, 40ms, 20ms},
        {210ms, 40ms, 20ms}, {220ms, 40ms, 20ms}, {230ms, 40ms, 160ms},
    };
    auto now = start;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.round_trip.count());
        now += 100ms;
        controller.record_round_trip(s.round_trip, now);
        EXPECT_EQ(controller.base_delay(), s.base);
        EXPECT_EQ(controller.queueing_delay(), s.queue);
    }
}

TEST(DelayController, AnOldLowRoundTripIsForgottenAfterTheBaseWindow) {
    api::DelayController controller;
    controller.record_round_trip(10ms, start);
    // One round trip of 100 ms every ten seconds: the 10 ms one holds for four to five minutes.
    std::optional<double> forgotten;
    for (int i = 1; i <= 60; ++i) {
        const auto now = start + std::chrono::seconds(10 * i);
        controller.record_round_trip(100ms, now);
        if (!forgotten && controller.base_delay() == 100ms) forgotten = 10.0 * i;
    }
    ASSERT_TRUE(forgotten.has_value());
    EXPECT_GE(*forgotten, 4 * 60);
    EXPECT_LE(*forgotten, 5 * 60);
}

TEST(DelayController, RoundTripsBelowZeroArePassedOver) {
    api::DelayController controller;
    controller.record_round_trip(30ms, start);
    controller.record_round_trip(-5ms, start + 1s);
    EXPECT_EQ(controller.base_delay(), 30ms);
}

TEST(DelayController, TimeGoingBackOrALongGapStartsTheWindowsAfresh) {
    const struct {
        const char* why;
        UploadClock::duration next;  // after `start + 1h`
    } cases[] = {
        {"back an hour", -1h},
        {"back two seconds", -2s},
        {"forward a day", 24h},
        {"forward just beyond the base window", 5min + 1s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        api::DelaySettings settings;
        settings.start = 5 * mbit;
        api::DelayController controller(settings);
        controller.record_round_trip(20ms, start + 1h);
        controller.record_round_trip(300ms, start + 1h + c.next);
        // The old base is gone: the new round trip is the base, nothing queued, and no step
        // was taken for the time between.
        EXPECT_EQ(controller.base_delay(), 300ms);
        EXPECT_EQ(controller.queueing_delay(), 0ms);
        EXPECT_EQ(controller.rate(), 5 * mbit);
    }
}

// Threads that record at once read the clock before they take the controller's lock, so round
// trips and bytes arrive a little out of order: that is no time going back, and the quick start
// does not begin again in the middle of a run.
TEST(DelayController, RoundTripsALittleOutOfOrderAreOfTheSameMoment) {
    api::DelaySettings settings;
    api::DelayController controller(settings);
    auto now = start;
    // A line of 20 ms whose queue has shown once (the quick start is over), the run sending
    // far more than the rate: only the controller holds the rate back.
    const auto step = [&](std::chrono::milliseconds round_trip) {
        controller.record_sent(1'000'000, now);
        controller.record_round_trip(round_trip, now);
        now += 20ms;
    };
    for (int i = 0; i < 50; ++i) step(20ms);
    for (int i = 0; i < 5; ++i) step(60ms);
    for (int i = 0; i < 20; ++i) step(20ms);
    const double before = controller.rate();
    // Two threads: each round trip is stamped a millisecond before the one recorded before it.
    for (int i = 0; i < 50; ++i) {
        controller.record_sent(1'000'000, now + 1ms);
        controller.record_round_trip(20ms, now + 1ms);
        controller.record_round_trip(20ms, now);
        now += 5ms;
    }
    EXPECT_EQ(controller.base_delay(), 20ms) << "the windows were kept";
    EXPECT_LT(controller.rate(), 1.1 * before) << "no quick start again";
}

TEST(DelayController, OneStepCountsAtMostTheLongestStep) {
    api::DelaySettings settings;
    settings.start = 10 * mbit;
    settings.current_samples = 1;
    settings.quick_start = false;  // the steady growth alone
    api::DelayController controller(settings);
    controller.record_round_trip(20ms, start);
    // Four minutes without an answer, then an empty line: the longest step's growth, not four
    // minutes'.
    controller.record_round_trip(20ms, start + 4min);
    const double step = std::chrono::duration<double>(settings.longest_step).count();
    EXPECT_NEAR(controller.rate(), 10 * mbit * (1 + settings.growth_share * step), 1.0);
    // A queue far above the target: cut at most by the deepest cut at once, and not again
    // within the round trip of the queued line.
    controller.record_round_trip(900ms, start + 4min + 10s);
    const double cut = 10 * mbit * (1 + settings.growth_share * step) * (1 - settings.deepest_cut);
    EXPECT_NEAR(controller.rate(), cut, 1.0);
    controller.record_round_trip(900ms, start + 4min + 10s + 800ms);
    EXPECT_NEAR(controller.rate(), cut, 1.0);
    controller.record_round_trip(900ms, start + 4min + 10s + 930ms);
    EXPECT_NEAR(controller.rate(), cut * (1 - settings.deepest_cut), 1.0);
}

TEST(DelayController, TheQuickStartDoublesEachRoundTripUntilTheQueueShows) {
    api::DelaySettings settings;
    settings.current_samples = 1;
    api::DelayController controller(settings);
    // An empty line of 200 ms round trips, answered every 100 ms: doubling each round trip is
    // a factor of the square root of two each answer.
    auto now = start;
    controller.record_round_trip(200ms, now);
    for (int i = 0; i < 6; ++i) {
        const double before = controller.rate();
        now += 100ms;
        controller.record_round_trip(200ms, now);
        EXPECT_NEAR(controller.rate(), before * std::sqrt(2.0), 1.0) << i;
    }
    // A gap far longer than a round trip: at most doubled at once.
    double before = controller.rate();
    now += 900ms;
    controller.record_round_trip(200ms, now);
    EXPECT_NEAR(controller.rate(), 2 * before, 1.0);
    // A queue of half the target ends the quick start: from then on the steady growth only,
    // however empty the line becomes again.
    now += 100ms;
    controller.record_round_trip(200ms + settings.target / 2, now);
    before = controller.rate();
    now += 100ms;
    controller.record_round_trip(200ms, now);
    EXPECT_NEAR(controller.rate(), before + before * settings.growth_share * 0.1, 1.0);

    // The whole climb from the start to the ceiling on a line with nothing queued takes
    // about as many round trips as doublings (2 to 1000 Mbit/s: nine).
    api::DelayController fresh(settings);
    now = start;
    int answers = 0;
    while (fresh.rate() < settings.ceiling && answers < 1000) {
        fresh.record_round_trip(200ms, now);
        now += 200ms;
        ++answers;
    }
    EXPECT_LE(answers, 12);
    EXPECT_EQ(fresh.rate(), settings.ceiling);
}

TEST(DelayController, ARefusalForTooManyLowersTheFilesInFlightAndKeepsThemUnderIt) {
    api::DelaySettings settings;
    api::DelayController controller(settings);
    auto now = start;
    // An empty line raises the files in flight step by step.
    for (int i = 0; i < 100 && controller.in_flight() < 20; ++i, now += 1s) controller.record_round_trip(20ms, now);
    const int before = controller.in_flight();
    ASSERT_GE(before, 20);
    ASSERT_LT(before, settings.most_in_flight);

    // Every file in flight refused at once counts as one refusal.
    for (int i = 0; i < 20; ++i) controller.server_refused(now, before);
    EXPECT_EQ(controller.in_flight(), before / 2);
    EXPECT_EQ(controller.accepted_in_flight(now), before / 2);

    // The empty line raises them again, never above half the number the server refused.
    const auto refused = now;
    for (; now < refused + settings.refusal_memory - 2s; now += 1s) controller.record_round_trip(20ms, now);
    EXPECT_EQ(controller.in_flight(), before / 2);
    // Once the refusal is old, up to the most again.
    for (; now < refused + settings.refusal_memory + 20s; now += 1s) controller.record_round_trip(20ms, now);
    EXPECT_EQ(controller.in_flight(), settings.most_in_flight);
    EXPECT_EQ(controller.accepted_in_flight(now), settings.most_in_flight);

    // Never below the fewest.
    api::DelayController low(settings);
    low.server_refused(start, settings.fewest_in_flight);
    EXPECT_EQ(low.in_flight(), settings.fewest_in_flight);
    EXPECT_EQ(low.accepted_in_flight(start), settings.fewest_in_flight);
}

TEST(DelayController, TheQueueComesFromRoundTripsThatCrossTheUplink) {
    using Kind = api::RoundTripKind;
    // Each phase: 20 answers of each kind given (every 20 ms), then the queue expected.
    struct Phase {
        const char* what;
        std::optional<std::chrono::microseconds> connection, request, upload_answer;
        std::optional<std::chrono::microseconds> queue;
    };
    const struct {
        const char* line;
        std::vector<Phase> phases;
    } cases[] = {
        {"behind the office's proxy (TCP's connection ends there, 1 ms away)",
         {
             {"nothing queued", 1ms, 50ms, 60ms, 0ms},
             {"a queue beyond the proxy lengthens the requests and the uploads' answers", 1ms, 150ms, 160ms, 100ms},
             {"emptied again", 1ms, 50ms, 60ms, 0ms},
             {"TCP's measure grows with acknowledgements delayed at the proxy: no queue", 41ms, 50ms, 60ms, 0ms},
             {"the server busy with its disk: only the uploads' answers grow", 1ms, 50ms, 110ms, 0ms},
         }},
        {"a direct line: TCP 40 ms, the requests 45 ms with the server's work",
         {
             {"nothing queued", 40ms, 45ms, std::nullopt, 0ms},
             {"a busy server answers slowly while the line stays empty", 40ms, 145ms, std::nullopt, 0ms},
             {"the line itself fills: both see it", 90ms, 145ms, std::nullopt, 50ms},
             {"acknowledgements delayed while little is sent", 80ms, 45ms, std::nullopt, 0ms},
         }},
        {"ZARVO next door behind a box that ends TCP on this computer: TCP a few microseconds, the "
         "requests a millisecond, nothing to tell the box from the server",
         {
             {"nothing queued", 30us, 1ms, 2ms, 0ms},
             {"the router's queue: TCP's measure stays short, the requests see it", 40us, 301ms, 2ms, 300ms},
         }},
        {"ZARVO 5 ms away behind a box that ends TCP on this computer",
         {
             {"nothing queued", 50us, 11ms, 12ms, 0ms},
             {"the router's queue", 60us, 111ms, 112ms, 100ms},
         }},
        {"a box that ends TCP and also queues: TCP's measure grows with the box's buffer, a part "
         "of the queue",
         {
             {"nothing queued", 1ms, 21ms, 22ms, 0ms},
             {"the box's 30 ms and the router's 200 ms", 31ms, 251ms, 252ms, 230ms},
         }},
        {"something else filled the line before the run: the requests knew it empty, the "
         "uploads' answers begin behind its queue",
         {
             {"before the run: requests alone", std::nullopt, 50ms, std::nullopt, 0ms},
             {"the run: the queue of 100 ms is seen by the requests", std::nullopt, 150ms, 165ms, 100ms},
         }},
        {"only the uploads' answers heard: large files, their own bodies' tails in this computer's "
         "buffers",
         {
             {"nothing queued", std::nullopt, std::nullopt, 70ms, std::nullopt},
             {"a body's tail of two seconds", std::nullopt, std::nullopt, 2070ms, std::nullopt},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        api::DelaySettings settings;
        settings.quick_start = false;
        api::DelayController controller(settings);
        auto now = start;
        for (const Phase& phase : c.phases) {
            SCOPED_TRACE(phase.what);
            for (int i = 0; i < 20; ++i, now += 20ms) {
                if (phase.connection) controller.record_round_trip(*phase.connection, now, Kind::connection);
                if (phase.request) controller.record_round_trip(*phase.request, now, Kind::request);
                if (phase.upload_answer) controller.record_round_trip(*phase.upload_answer, now, Kind::upload_answer);
            }
            EXPECT_EQ(controller.queueing_delay(), phase.queue);
        }
    }

    // TCP's measure alone, of a connection that ends short of the server, moves nothing.
    api::DelaySettings settings;
    settings.start = 5 * mbit;
    api::DelayController controller(settings);
    for (int i = 0; i < 50; ++i) controller.record_round_trip(i % 2 ? 1ms : 80ms, start + i * 20ms, Kind::connection);
    EXPECT_FALSE(controller.queueing_delay().has_value());
    EXPECT_EQ(controller.rate(), 5 * mbit);
}

}  // namespace
