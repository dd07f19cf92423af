// The Move page over a sending run's shared record, and the check and finish pages.
#include <gtest/gtest.h>

#include "page_harness.h"

using namespace shiftover;
using namespace shiftover::app;
using nlohmann::json;
using shiftover::testing::PageHarness;
using ui::Drawn;

namespace {

AppState on_step(Step step) {
    AppState state = construct_with({});
    state.step = step;
    state.connection = shiftover::testing::offline_connection("cable unplugged");
    state.shiftover_id = 8;
    return state;
}

}  // namespace

TEST(MovePage, FollowsTheRunAndOffersPauseWhileItRuns) {
    AppState state = on_step(Step::Move);
    auto& p = *state.send_progress;
    p.total = 5000;
    p.done = 1234;
    p.sent = 1000;
    p.bytes_sent = 1500000;
    p.refused = 1;
    p.running = true;
    p.reading = {"Acme/a.pdf", "Acme/b.pdf", "Zed/c.pdf"};
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.find("1,234 of 5,000 files", Drawn::Kind::progress));
    EXPECT_TRUE(h.find("brought over (1.5 MB)"));
    EXPECT_EQ(h.find("not accepted")->colour, palette::muted) << "the label is always muted";
    EXPECT_EQ(h.find("to try again")->colour, palette::muted);
    EXPECT_TRUE(h.find("Reading Zed/c.pdf"));
    EXPECT_FALSE(h.find("Continue", Drawn::Kind::button));
    ASSERT_TRUE(h.click("Pause"));
    EXPECT_TRUE(p.stop.load());
    p.running = false;
}

TEST(MovePage, ThePaceStandsUnderTheBarOnceItMeansSomething) {
    AppState state = on_step(Step::Move);
    auto now = PaceClock::time_point() + std::chrono::hours(1000);
    state.clock = [&now] { return now; };
    auto& p = *state.send_progress;
    p.total = 1000;
    p.running = true;
    p.reading = {"Acme/a.pdf"};
    PageHarness h(state);
    for (int t = 0; t <= 20; ++t) {
        now = PaceClock::time_point() + std::chrono::hours(1000) + std::chrono::seconds(t);
        p.done = static_cast<std::uint64_t>(t);
        p.bytes_sent = static_cast<std::uint64_t>(t) * 4'100'000;
        h.frame();
        if (t == 5) {
            EXPECT_FALSE(h.shows("minutes left")) << "nothing in the first seconds";
        }
    }
    const Drawn* pace = h.find("About 15 minutes left · 4.1 MB/s");
    ASSERT_TRUE(pace);
    EXPECT_EQ(pace->colour, palette::muted);
    const Drawn* bar = h.find("20 of 1,000 files", Drawn::Kind::progress);
    ASSERT_TRUE(bar);
    EXPECT_GT(pace->y0, bar->y1) << "under the bar";
    p.running = false;  // paused
    h.frame();
    EXPECT_FALSE(h.shows("minutes left"));
}

TEST(MovePage, AtTheDefaultWidthTheFiveCardsStandInOneRow) {
    AppState state = on_step(Step::Move);
    auto& p = *state.send_progress;
    p.total = 5000;
    p.done = 2000;
    p.sent = 1999;
    p.bytes_sent = 999'999;  // the widest size: "999.999 KB"
    PageHarness h(state, 1060, 740);
    h.frame();
    const Drawn* first = h.find("1,999");
    const Drawn* fifth = h.find("to try again");
    ASSERT_TRUE(first && fifth);
    EXPECT_LT(fifth->y0, first->y1 + 40.0f) << "the fifth card is on the first row";
    EXPECT_TRUE(h.find("brought over (999.999 KB)"));
}

TEST(MovePage, ChecksByItselfOnlyWhenEveryFileWasHandledAndNothingStandsInTheWay) {
    AppState state = on_step(Step::Move);
    auto& p = *state.send_progress;
    PageHarness h(state);

    // An empty run shows 0 of 1 and waits for the button.
    h.frame();
    EXPECT_TRUE(h.find("0 of 1 files", Drawn::Kind::progress));
    EXPECT_TRUE(h.find("Paused."));
    EXPECT_FALSE(state.busy);

    // Every file handled, but a message from an earlier task is shown.
    p.total = 3;
    p.done = 3;
    state.page_message = "An earlier failure.";
    h.frame();
    EXPECT_FALSE(state.busy);

    // An authorisation failure stops the run: its message, and no check.
    state.page_message.reset();
    p.fatal = "ZARVO refused this request.";
    h.frame();
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(h.find("ZARVO refused this request.")->colour, palette::error);

    p.fatal.reset();
    h.frame();
    ASSERT_TRUE(state.busy);
    EXPECT_EQ(state.busy->text, "Comparing TaxDome Drive with ZARVO, file by file…");
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    EXPECT_NE(state.page_message.value_or("").find("cable unplugged"), std::string::npos);
}

TEST(CheckPage, MissingFilesAreListedAndTriedAgain) {
    AppState state = on_step(Step::Finish);
    json missing = json::array();
    for (int i = 0; i < 600; ++i) missing.push_back("Acme/file" + std::to_string(i) + ".pdf");
    state.check_answer = json{{"here", 10}, {"missingCount", 600}, {"refusedCount", 0}, {"leftOutFiles", 2}, {"missing", missing}};
    state.send_progress->results.push_back({"Acme/file0.pdf", "", "", "It could not be read.", api::FileState::failed});
    state.send_progress->sent = 1;
    state.send_progress->have = 9;
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.find("This time, 1 file was brought over and 9 files were already in ZARVO, so not sent again."));
    EXPECT_EQ(h.find("not in ZARVO yet")->colour, palette::muted);
    EXPECT_TRUE(h.shows("600 files are not in ZARVO yet. Click Try again: only these are read and sent."));
    ASSERT_TRUE(h.click("Show them", Drawn::Kind::section));
    EXPECT_TRUE(h.find("Acme/file0.pdf  It could not be read."));
    EXPECT_TRUE(h.find("Acme/file499.pdf  "));
    EXPECT_FALSE(h.find("Acme/file500.pdf  "));
    EXPECT_FALSE(h.find("Finish", Drawn::Kind::button));
    EXPECT_TRUE(h.find("Try again", Drawn::Kind::button)->enabled);
}

TEST(CheckPage, RefusedFilesMustBeLeftInTaxDomeBeforeFinishing) {
    AppState state = on_step(Step::Finish);
    state.check_answer = json{{"here", 10}, {"missingCount", 0}, {"refusedCount", 2},
                              {"refused", json::array({{{"path", "A/x.exe"}, {"why", "Type not accepted"}}})}};
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.shows("2 files were not accepted by ZARVO's document rules"));
    EXPECT_FALSE(h.find("Finish", Drawn::Kind::button)->enabled);
    ASSERT_TRUE(h.click("Leave these files in TaxDome and finish", Drawn::Kind::checkbox));
    EXPECT_TRUE(state.accept_refused);
    EXPECT_TRUE(h.find("Finish", Drawn::Kind::button)->enabled);
}

TEST(FinishPage, SaysWhatArrivedInTheSingularForOneFile) {
    AppState state = on_step(Step::Finish);
    state.check_answer = json::object();
    state.finish_answer = json{{"here", 1}, {"total", 1}};
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.find("Your shiftover is finished"));
    EXPECT_TRUE(h.shows("1 of the 1 file in TaxDome Drive are in ZARVO."));
    EXPECT_TRUE(h.find("Open ZARVO", Drawn::Kind::button));
    EXPECT_TRUE(h.find("Save a report", Drawn::Kind::button));
}
