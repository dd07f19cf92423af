// The pace line under the Move page's bar, from tables of recorded progress.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "move/send_pace.h"

using namespace shiftover::app;
namespace api = shiftover::api;
using namespace std::chrono_literals;

namespace {

TEST(SendPace, TimeLeftIsRoundedMoreCoarselyTheLongerItIs) {
    struct Case {
        double seconds;
        const char* text;
    };
    // The rounding step grows with the time: whole minutes below ten, then five, then ten minutes
    // past the hour, then whole hours past a day. So 12 minutes gives 10, 13 gives 15, and 66
    // gives 1 hour 10. A value that rounds up to the next unit is written in that unit: 58 minutes
    // is 1 hour, and 23 hours 58 is 1 day.
    const std::vector<Case> cases = {
        {0, "Less than a minute left"},
        {59, "Less than a minute left"},
        {60, "About 1 minute left"},
        {89, "About 1 minute left"},
        {91, "About 2 minutes left"},
        {9 * 60 + 29, "About 9 minutes left"},
        {12 * 60, "About 10 minutes left"},
        {13 * 60, "About 15 minutes left"},
        {58 * 60, "About 1 hour left"},
        {61 * 60, "About 1 hour left"},
        {66 * 60, "About 1 hour 10 minutes left"},
        {3 * 3600 + 18 * 60, "About 3 hours 20 minutes left"},
        {23 * 3600 + 58 * 60, "About 1 day left"},
        {26 * 3600 + 10 * 60, "About 1 day 2 hours left"},
        {3 * 86400 + 3 * 3600, "About 3 days 3 hours left"},
    };
    for (const auto& c : cases) EXPECT_EQ(time_left_text(c.seconds), c.text) << c.seconds << " s";
}

TEST(SendPace, RatesInDecimalUnits) {
    EXPECT_EQ(rate_text(999), std::nullopt);
    EXPECT_EQ(rate_text(1000), "1 KB/s");
    // The fraction is dropped and not rounded: 850.9 KB shows as 850.
    EXPECT_EQ(rate_text(850'900), "850 KB/s");
    EXPECT_EQ(rate_text(4'140'000), "4.1 MB/s");
    EXPECT_EQ(rate_text(2'250'000'000), "2.2 GB/s");
    EXPECT_EQ(pace_text(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(pace_text(600, 4'100'000), "About 10 minutes left \u00B7 4.1 MB/s");
    // 10 bytes a second is too little for a rate text, so the separator goes with it and the time
    // stands alone.
    EXPECT_EQ(pace_text(600, 10), "About 10 minutes left");
    EXPECT_EQ(pace_text(std::nullopt, 12'000'000), "12.0 MB/s");
}

// A run recorded once a second: from `from` to `to` seconds after the start, files and bytes
// going at the rates given; returns the line shown at the end.
struct Recorder {
    SendPace pace;
    PaceClock::time_point start = PaceClock::time_point() + 1000h;
    // Begins as a run that is sending under no limit with nothing done. The total is 0, so each
    // case sets its own before the first go.
    PaceReading reading{true, 0, 0, 0, true, {api::LimitKind::none, 0.0}, std::nullopt};
    std::optional<std::string> go(int from, int to, double files_per_second, double bytes_per_second) {
        // The running sums are doubles, so that 0.25 files a second add up to one file after 4
        // seconds; the reading holds whole numbers only. A further go starts from those whole
        // numbers, which drops a fraction left over.
        double done = static_cast<double>(reading.done), bytes = static_cast<double>(reading.bytes_sent);
        for (int t = from; t <= to; ++t) {
            // The first second records the counts as they stand and adds nothing: go(0, 20, 1, …)
            // makes 21 readings but 20 files, and go(61, 62, …) after go(0, 60, …) holds one
            // second of progress.
            if (t > from) {
                done += files_per_second;
                bytes += bytes_per_second;
            }
            reading.done = static_cast<std::uint64_t>(done);
            reading.bytes_sent = static_cast<std::uint64_t>(bytes);
            pace.record(start + std::chrono::seconds(t), reading);
        }
        return pace.text();
    }
};

TEST(SendPace, WhatIsShownFromRecordedProgress) {
    struct Case {
        const char* what;
        std::function<std::optional<std::string>(Recorder&)> run;
        std::optional<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"nothing in the first seconds",
         [](Recorder& r) {
             r.reading.total = 1000;
             return r.go(0, 9, 1, 4'100'000);
         },
         std::nullopt},
        {"a steady run: a thousand files at one a second",
         [](Recorder& r) {
             r.reading.total = 1000;
             // 20 files are done and 980 left, so 980 seconds or 16.3 minutes, which rounds to 15.
             return r.go(0, 20, 1, 4'100'000);
         },
         "About 15 minutes left \u00B7 4.1 MB/s"},
        {"a long move",
         [](Recorder& r) {
             r.reading.total = 120'600;
             return r.go(0, 60, 10, 25'000'000);
         },
         "About 3 hours 20 minutes left \u00B7 25.0 MB/s"},
        {"the quick check of the whole list is not the pace of sending",
         [](Recorder& r) {
             r.reading.total = 51'000;
             r.reading.sending_files = false;
             r.go(0, 30, 1000, 0);  // 30,000 files already in ZARVO
             r.reading.sending_files = true;
             // 30,029 files are done and 20,971 left at one a second, about 5 hours 50 minutes.
             // Counting the check's 30,000 would give some 500 files a second and less than a
             // minute left.
             return r.go(31, 60, 1, 500'000);
         },
         "About 5 hours 50 minutes left \u00B7 500 KB/s"},
        {"one big file and nothing finished: the rate alone",
         [](Recorder& r) {
             r.reading.total = 10;
             return r.go(0, 30, 0, 12'000'000);
         },
         "12.0 MB/s"},
        {"only files ZARVO has already: the time alone",
         [](Recorder& r) {
             r.reading.total = 6'000;
             // 300 are done and 5,700 left at ten a second: 570 seconds, or 9.5 minutes, shown as
             // 10. With no bytes sent the rate part is left out.
             return r.go(0, 30, 10, 0);
         },
         "About 10 minutes left"},
        {"a burst does not make the time jump",
         [](Recorder& r) {
             r.reading.total = 3'660;
             const auto before = r.go(0, 60, 1, 0);
             EXPECT_EQ(before, "About 1 hour left");
             // The burst adds 40 files and leaves 3,560, which is 59 minutes at the old pace. The
             // 55 shown lies between that and the last minute's figure, so the shown time moves
             // toward a new pace by degrees.
             return r.go(61, 65, 10, 0);  // the last minute alone says about 35 minutes
         },
         "About 55 minutes left"},
        {"paused: nothing",
         [](Recorder& r) {
             r.reading.total = 1000;
             r.go(0, 30, 1, 4'100'000);
             r.reading.running = false;
             return r.go(31, 32, 0, 0);
         },
         std::nullopt},
        {"continued after a pause: the first seconds again",
         [](Recorder& r) {
             r.reading.total = 1000;
             r.go(0, 30, 1, 4'100'000);
             r.reading.running = false;
             r.go(31, 32, 0, 0);
             r.reading.running = true;
             r.reading.done = 0;  // a new run counts again
             r.reading.bytes_sent = 0;
             // Five seconds into the new run is too early for a line, and the 30 seconds before
             // the pause do not count towards it.
             return r.go(33, 38, 1, 4'100'000);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        Recorder r;
        EXPECT_EQ(c.run(r), c.shown) << c.what;
    }
}

// A change of the upload speed: the time left and the rate follow the new pace at once, never
// the last minute's.
TEST(SendPace, AChangeOfTheLimitIsFollowedAtOnce) {
    const api::AppliedLimit full{api::LimitKind::none, 0.0}, two{api::LimitKind::at_most, 2.0},
        automatic{api::LimitKind::automatic, 0.0};
    // 2 Mbit/s is 250,000 bytes a second, which the lines show as 250 KB/s.
    const double two_mbit = api::bytes_per_second_of_mbit(2.0);
    struct Case {
        const char* what;
        std::function<std::optional<std::string>(Recorder&)> run;
        std::optional<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"full speed, then at most 2 Mbit/s with 290 MB left: about 20 minutes at 250 KB/s, 2 s after",
         [&](Recorder& r) {
             r.reading.total = 590;
             r.go(0, 60, 5, 5'000'000);  // 300 files of 1 MB each; 290 left
             r.reading.limit = two;
             r.reading.held_rate = two_mbit;
             // 290 files at the 1 MB average so far are 290 MB, and at 250 KB/s that takes 1,160
             // seconds, or 19 minutes, shown as 20. No file has to finish under the limit for
             // this: held_rate and the average size are enough.
             return r.go(61, 62, 0, 250'000);
         },
         "About 20 minutes left \u00B7 250 KB/s"},
        {"at most 2, 12 s after, bodies begun before ending fast: still the limit",
         [&](Recorder& r) {
             r.reading.total = 590;
             r.go(0, 60, 5, 5'000'000);
             r.reading.limit = two;
             r.reading.held_rate = two_mbit;
             r.go(61, 64, 2, 2'000'000);  // the files in flight end
             // 8 MB went out in these 12 seconds, 667 KB/s if measured, so the held rate must win
             // over the measured one. 284 MB left at 250 KB/s is 1,136 seconds, shown as 20
             // minutes.
             return r.go(65, 73, 0, 250'000);
         },
         "About 20 minutes left \u00B7 250 KB/s"},
        {"at most 2, then full speed: nothing until the new pace is measured",
         [&](Recorder& r) {
             r.reading.total = 10'000;
             r.reading.limit = two;
             r.reading.held_rate = two_mbit;
             r.go(0, 60, 0.25, 250'000);
             r.reading.limit = full;
             r.reading.held_rate.reset();
             // With held_rate empty there is no known rate to use, and 4 seconds are too few to
             // measure one.
             return r.go(61, 65, 5, 5'000'000);
         },
         std::nullopt},
        {"at most 2, then full speed: 10 s after, the rate that flows",
         [&](Recorder& r) {
             r.reading.total = 10'000;
             r.reading.limit = two;
             r.reading.held_rate = two_mbit;
             r.go(0, 60, 0.25, 250'000);
             r.reading.limit = full;
             r.reading.held_rate.reset();
             // 65 files are done and 9,935 left; at the 5 a second of the last 10 seconds that is
             // 1,987 seconds, 33 minutes, shown as 35. The slow minute before must not count.
             return r.go(61, 71, 5, 5'000'000);
         },
         "About 35 minutes left \u00B7 5.0 MB/s"},
        {"a lower limit in the first seconds, before any line was shown: the limit once it shows",
         [&](Recorder& r) {
             r.reading.total = 1000;
             r.go(0, 5, 5, 5'000'000);
             r.reading.limit = two;
             r.reading.held_rate = two_mbit;
             // 26 files done leave 974 MB, or 3,896 seconds at 250 KB/s: just under 65 minutes,
             // shown as 1 hour.
             return r.go(6, 10, 0.25, 250'000);
         },
         "About 1 hour left \u00B7 250 KB/s"},
        {"full speed, then leaving room for the office at a lower rate: that rate at once",
         [&](Recorder& r) {
             r.reading.total = 1000;
             r.go(0, 60, 5, 5'000'000);
             r.reading.limit = automatic;
             r.reading.held_rate = 1'000'000;
             return r.go(61, 62, 1, 1'000'000);
         },
         "About 10 minutes left \u00B7 1.0 MB/s"},
    };
    for (const auto& c : cases) {
        Recorder r;
        EXPECT_EQ(c.run(r), c.shown) << c.what;
    }
}

TEST(SendPace, WhatGovernsTheRun) {
    const api::LocalTime tuesday{2, 10, 0}, sunday{0, 10, 0};
    struct Case {
        api::UploadSpeed chosen;
        api::LocalTime time;
        std::optional<double> rate;  // the controller's, bytes a second
        const char* text;
    };
    // The choice is needed beside the limit: on a Sunday, full speed reads as chosen while an
    // office-hours limit reads as lifted. 1,525,000 bytes a second times 8 is 12.2 Mbit/s.
    const Case cases[] = {
        {{api::SpeedMode::at_most, 2.0, false}, tuesday, std::nullopt, "At most 2 Mbit/s"},
        {{api::SpeedMode::at_most, 2.5, false}, tuesday, std::nullopt, "At most 2.5 Mbit/s"},
        {{api::SpeedMode::at_most, 0.75, true}, tuesday, std::nullopt, "At most 0.75 Mbit/s"},
        {{api::SpeedMode::full, 20.0, false}, tuesday, std::nullopt, "As fast as possible"},
        {{api::SpeedMode::full, 20.0, true}, sunday, std::nullopt, "As fast as possible"},
        {{api::SpeedMode::at_most, 2.0, true}, sunday, std::nullopt, "Full speed: outside office hours"},
        {{api::SpeedMode::automatic, 20.0, true}, sunday, std::nullopt, "Full speed: outside office hours"},
        {{api::SpeedMode::automatic, 20.0, false},
         tuesday,
         1'525'000,
         "Leaving room for the office: about 12.2 Mbit/s now"},
        {{api::SpeedMode::automatic, 20.0, false},
         tuesday,
         std::nullopt,
         "Leaving room for the office: nothing held back now"},
    };
    for (const Case& c : cases) {
        api::PaceView view;
        view.limit = api::limit_at(c.chosen, c.time);
        view.bytes_per_second = c.rate;
        EXPECT_EQ(governing_text(c.chosen, view), c.text);
    }
}

TEST(SendPace, TheFilesBeingReadAreBoundedAndTheRestCounted) {
    EXPECT_TRUE(reading_lines({}, 3).empty());
    EXPECT_EQ(reading_lines({"a", "b"}, 3), (std::vector<std::string>{"Reading a", "Reading b"}));
    EXPECT_EQ(reading_lines({"a", "b", "c"}, 3), (std::vector<std::string>{"Reading a", "Reading b", "Reading c"}));
    EXPECT_EQ(reading_lines({"a", "b", "c", "d"}, 3),
              (std::vector<std::string>{"Reading a", "Reading b", "Reading c", "and 1 more file"}));
    // Parentheses make 1,237 copies of one name; three are listed and 1,234 counted, enough to
    // need the thousands separator.
    std::vector<std::string> many(1'234 + 3, "x");
    EXPECT_EQ(reading_lines(many, 3).back(), "and 1,234 more files");
}

}  // namespace
