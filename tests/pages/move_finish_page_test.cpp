// The Move page over a sending run's shared record, and the check and finish pages.
#include <gtest/gtest.h>
#include <imgui.h>

#include "api/copy_room.h"
#include "api/report.h"
#include "api/sending.h"
#include "demo_server.h"
#include "main/contrast.h"
#include "main/ui/widgets.h"
#include "move/core.h"
#include "move/finish.h"
#include "page_harness.h"
#include "platform/path_text.h"
#include "support/environment.h"

using namespace shiftover;
using namespace shiftover::app;
using nlohmann::json;
using shiftover::testing::PageHarness;
using ui::Drawn;

namespace {

// The state comes without a server: requests made over its connection fail with "cable unplugged",
// the words that a later test looks for. The shiftover id 8 stands for a move already begun, and
// it returns in the name of the saved report.
AppState on_step(Step step) {
    AppState state = construct_with({});
    state.step = step;
    state.connect.connection = shiftover::testing::offline_connection("cable unplugged");
    // Without a network a request waits to be tried again until the user stops it.
    state.env.steps = shiftover::testing::StepWaits(0).time();
    state.move.shiftover_id = 8;
    return state;
}

}  // namespace

TEST(MovePage, FollowsTheRunAndOffersPauseWhileItRuns) {
    AppState state = on_step(Step::Move);
    // This is the record that a sending run and the page share. No run stands behind it in these
    // tests, so they write the counters and flags themselves and check what the page makes of them
    // in the next frame.
    auto& p = *state.run.progress;
    p.total = 5000;
    p.done = 1234;
    p.sent = 1000;
    p.bytes_sent = 1500000;
    p.refused = 1;
    p.running = true;
    p.reading = {"Acme/a.pdf", "Acme/b.pdf", "Zed/c.pdf"};
    PageHarness h(state);
    // The earlier value is overwritten before the first frame, so the card has to cope with zero
    // bytes while files already count as sent.
    p.bytes_sent = 0;  // as a run or Continue starts
    h.frame();
    EXPECT_TRUE(h.find("brought over (0 KB)"));
    p.bytes_sent = 1500000;
    h.frame();
    EXPECT_TRUE(h.find("1,234 of 5,000 files", Drawn::Kind::progress));
    EXPECT_TRUE(h.find("brought over (1.5 MB)"));
    EXPECT_EQ(h.find("not accepted")->colour, palette::muted) << "the label is always muted";
    EXPECT_EQ(h.find("to try again")->colour, palette::muted);
    EXPECT_TRUE(h.find("Reading Zed/c.pdf"));
    EXPECT_FALSE(h.find("Continue", Drawn::Kind::button));
    ASSERT_TRUE(h.click("Pause"));
    // Pause does no more than ask: it sets the stop flag for the workers to see. As there are no
    // workers here, the test clears running itself on the next line.
    EXPECT_TRUE(p.stop.load());
    p.running = false;
}

TEST(MovePage, AWaitForRoomOnTheDiskIsShownWhileTheRunWaits) {
    AppState state = on_step(Step::Move);
    auto& p = *state.run.progress;
    p.total = 10;
    p.running = true;
    // The figures are bytes, and a gigabyte is counted as 1,000,000,000 of them: 800,000,000 free
    // become 0.8 GB and 2,100,000,000 needed become 2.1 GB.
    const std::string line = api::room_wait_line("C:", 800'000'000, 2'100'000'000);
    EXPECT_EQ(line,
              "The disk C: has 0.8 GB free; the next document needs 2.1 GB. Free some space, and the move goes "
              "on by itself.");
    p.room_wait = line;
    PageHarness h(state);
    h.frame();
    const Drawn* shown = h.find(line);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->colour, palette::notice);
    EXPECT_TRUE(h.find("Pause", Drawn::Kind::button)) << "a run that waits is paused as any other";
    // The line is shown for as long as the record holds it; once the run clears it, the next frame
    // is drawn without it.
    p.room_wait.reset();
    h.frame();
    EXPECT_FALSE(h.shows("Free some space"));
    p.running = false;
}

TEST(MovePage, AHoldWhileZarvoIsAwayIsShownWhileTheRunWaits) {
    AppState state = on_step(Step::Move);
    auto& p = *state.run.progress;
    p.total = 10;
    p.running = true;
    const std::string line = "ZARVO has not answered since 14:02. The move goes on by itself as soon as it answers.";
    // The page shows this text as it stands in the record. The wait for disk space has a field of
    // its own, so the two are set and cleared separately.
    p.hold = line;
    PageHarness h(state);
    h.frame();
    const Drawn* shown = h.find(line);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->colour, palette::notice);
    EXPECT_TRUE(h.find("Pause", Drawn::Kind::button)) << "a run that holds is paused as any other";
    p.hold.reset();
    h.frame();
    EXPECT_FALSE(h.shows("has not answered"));
    p.running = false;
}

TEST(MovePage, ThePaceStandsUnderTheBarOnceItMeansSomething) {
    AppState state = on_step(Step::Move);
    auto now = PaceClock::time_point() + std::chrono::hours(1000);
    // now is captured by reference, so each assignment in the loop below moves the page's clock on
    // and no real time has to pass.
    state.env.clock = [&now] { return now; };
    auto& p = *state.run.progress;
    p.total = 1000;
    p.running = true;
    p.reading = {"Acme/a.pdf"};
    PageHarness h(state);
    // Each step is one second, one file and 4.1 MB. After 20 seconds 980 of 1,000 files are left;
    // at one file a second that is a little over 16 minutes, which the line gives as about 15.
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
    // y0 is the upper edge of the pace line and y1 the lower edge of the bar, so a larger value
    // means further down.
    EXPECT_GT(pace->y0, bar->y1) << "under the bar";
    p.running = false;  // paused
    h.frame();
    EXPECT_FALSE(h.shows("minutes left"));
}

TEST(MovePage, AtTheDefaultWidthTheFiveCardsStandInOneRow) {
    AppState state = on_step(Step::Move);
    auto& p = *state.run.progress;
    p.total = 5000;
    p.done = 2000;
    // One less than done, so that the text "1,999" can come from the card alone and not from the
    // bar's own count.
    p.sent = 1999;
    p.bytes_sent = 999'999;  // the widest size: "999.999 KB"
    PageHarness h(state, 1060, 740);
    h.frame();
    const Drawn* first = h.find("1,999");
    const Drawn* fifth = h.find("to try again");
    ASSERT_TRUE(first && fifth);
    // The number at the top of the first card is compared with the label at the foot of the fifth.
    // Within one row the label starts less than 40 pixels below the number; a card wrapped to a
    // second row would start lower.
    EXPECT_LT(fifth->y0, first->y1 + 40.0f) << "the fifth card is on the first row";
    EXPECT_TRUE(h.find("brought over (999.999 KB)"));
}

// The test removes one obstacle after another from the same state: no files at all, then an
// earlier message, then a fatal error. The check may start when the last of them is gone, and not
// before.
TEST(MovePage, ChecksByItselfOnlyWhenEveryFileWasHandledAndNothingStandsInTheWay) {
    AppState state = on_step(Step::Move);
    auto& p = *state.run.progress;
    PageHarness h(state);

    // An empty run shows 0 of 1 and waits for the button.
    h.frame();
    // The bar takes 1 as its smallest total. Nothing is left to do in an empty run either, yet it
    // must not count as a run whose files were all handled.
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
    // With 3 of 3 files done and both the message and the fatal error gone, drawing the page is
    // enough to start the comparison; nothing is clicked.
    h.frame();
    ASSERT_TRUE(state.busy);
    EXPECT_EQ(state.busy->text, "Comparing TaxDome Drive with ZARVO, file by file…");
    // The connection is offline, so the comparison would go on trying. Stopping it ends the task
    // and puts the reason for the failure into the page's message.
    ASSERT_TRUE(h.stop_waiting());
    EXPECT_NE(state.page_message.value_or("").find("cable unplugged"), std::string::npos);
}

TEST(CheckPage, MissingFilesAreListedAndTriedAgain) {
    AppState state = on_step(Step::Finish);
    std::vector<std::string> missing;
    for (int i = 0; i < 600; ++i) missing.push_back("Acme/file" + std::to_string(i) + ".pdf");
    state.move.check.answer = api::CheckAnswer{
        .here = 10, .missing_count = 600, .refused_count = 0, .left_out_files = 2, .missing = missing};
    // An outcome is recorded for file0.pdf alone. It has to be there before missing_lines is
    // called, since that works from a snapshot of the results taken at that moment.
    api::record_outcome(*state.run.progress,
                        {"Acme/file0.pdf", "", "", "It could not be read.", api::FileState::failed});
    // A line is the path, two spaces and the reason from the recorded outcome. Where no outcome is
    // known the reason stays empty, which is why the lines looked for below end in two spaces.
    state.move.check.missing_lines = api::missing_lines(*state.move.check.answer,
                                                        state.run.progress->results_snapshot());
    state.run.progress->sent = 1;
    state.run.progress->have = 9;
    PageHarness h(state);
    h.frame();
    // One file sent and nine already there test the singular and the plural in a single sentence.
    EXPECT_TRUE(h.find("This time, 1 file was brought over and 9 files were already in ZARVO, so not sent again."));
    EXPECT_EQ(h.find("not in ZARVO yet")->colour, palette::muted);
    EXPECT_TRUE(h.shows("600 files are not in ZARVO yet. Click Try again: only these are read and sent."));
    ASSERT_TRUE(h.click("Show them", Drawn::Kind::section));
    EXPECT_TRUE(h.find("Acme/file0.pdf  It could not be read."));
    // The list is cut after 500 lines, file0 to file499, so file500 is the first one left out,
    // while the sentence above it still counts all 600.
    EXPECT_TRUE(h.find("Acme/file499.pdf  "));
    EXPECT_FALSE(h.find("Acme/file500.pdf  "));
    // While files are missing there is no Finish button at all. With refused files it is drawn but
    // disabled, as a later test shows.
    EXPECT_FALSE(h.find("Finish", Drawn::Kind::button));
    EXPECT_TRUE(h.find("Try again", Drawn::Kind::button)->enabled);
}

TEST(MovePage, ARefusedKeyLeadsBackToConnectWithTheAddressKept) {
    AppState state = on_step(Step::Move);
    state.connect.address_text = "https://zarvo.firm.example";
    state.connect.code_text = "ABCD-EFGH-JKLM-NPQR";
    auto& p = *state.run.progress;
    p.total = 10;
    p.done = 4;
    p.fatal = "ZARVO refused this request. Connect the app again with a new code from Firm Settings, then Shiftover.";
    p.running = true;  // the other workers still end their files
    PageHarness h(state);
    h.frame();
    // The fatal error is already known, but the button waits until running is cleared, so that
    // nobody leaves the page while workers still use the connection.
    EXPECT_FALSE(h.find("Connect again", Drawn::Kind::button)) << "not while the run winds down";
    p.running = false;
    h.frame();
    EXPECT_FALSE(h.find("Check that everything is there", Drawn::Kind::button)) << "it would be refused too";
    // Connecting again keeps the address but clears the code, takes the fatal error over as the
    // page's message and forgets the shiftover's id.
    ASSERT_TRUE(h.click("Connect again"));
    EXPECT_EQ(state.step, Step::Connect);
    EXPECT_EQ(state.connect.address_text, "https://zarvo.firm.example");
    EXPECT_TRUE(state.connect.code_text.empty());
    EXPECT_EQ(state.page_message, *p.fatal) << "the Connect page says why a new code is needed";
    EXPECT_FALSE(state.move.shiftover_id) << "the server's record says where the move goes on";
    EXPECT_TRUE(state.connect.connection) << "kept until a new connect replaces it";
    h.frame();
    EXPECT_TRUE(h.find("Connect", Drawn::Kind::button));
}

TEST(MovePage, FilesNoLongerInTaxDomeDriveAreCountedApart) {
    AppState state = on_step(Step::Move);
    auto& p = *state.run.progress;
    p.total = 10;
    p.done = 10;
    p.gone = 2;
    // All 10 files are done, and without a message standing in the way the first frame would start
    // the comparison and change what is being tested.
    state.page_message = "keeps the check from starting";
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.find("2 files are no longer in TaxDome Drive: deleted or renamed since the listing."));
    EXPECT_EQ(h.find("to try again")->colour, palette::muted) << "they are not failures";
}

TEST(CheckPage, FilesGoneFromTaxDomeDriveLeadToANewListing) {
    AppState state = on_step(Step::Finish);
    auto listing = std::make_shared<drive::ListingResult>();
    listing->listing.files.push_back({"Acme/old name.pdf", 3, 0});
    state.move.drive.listing = listing;
    // With a folder already in the field, "List the files again" is enabled as soon as the Drive
    // page opens at the end of the test.
    state.drive.text = "/home/ann/TaxDome Drive";
    state.move.check.answer = api::CheckAnswer{.here = 4, .missing_count = 1, .missing = {"Acme/old name.pdf"}};
    // The line is built by hand in the form missing_lines gives: the path, two spaces, then the
    // note for a file that is gone.
    state.move.check.missing_lines = {"Acme/old name.pdf  " + std::string(api::gone_note)};
    state.run.progress->gone = 1;
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.shows("1 file that was listed is no longer in TaxDome Drive"));
    ASSERT_TRUE(h.click("Show them", Drawn::Kind::section));
    EXPECT_TRUE(h.shows("Acme/old name.pdf  It is no longer in TaxDome Drive"));
    // This button leads back to an earlier step with continuing set and the check's answer
    // dropped, since that answer belongs to the old listing.
    ASSERT_TRUE(h.click("List TaxDome Drive again"));
    EXPECT_EQ(state.step, Step::Drive);
    EXPECT_TRUE(state.move.continuing) << "the listing is sent to ZARVO, then sending goes on";
    EXPECT_FALSE(state.move.check.answer);
    h.frame();
    EXPECT_TRUE(h.shows("List TaxDome Drive again. Sending continues where it stopped"));
    // The old listing is still held, which is why the caption says "again". Next is absent because
    // sending goes on by itself after a listing made while continuing.
    EXPECT_TRUE(h.find("List the files again", Drawn::Kind::button)->enabled);
    EXPECT_FALSE(h.find("Next", Drawn::Kind::button));
}

TEST(CheckPage, ARefusedKeyOffersConnectAgainUnderItsMessage) {
    AppState state = on_step(Step::Finish);
    state.connect.address_text = "https://zarvo.firm.example";
    state.move.check.answer = api::CheckAnswer{.here = 4};
    PageHarness h(state);
    h.frame();
    EXPECT_FALSE(h.find("Connect again", Drawn::Kind::button));
    // The failed request is applied directly, without a network: a message together with the
    // status 403, the HTTP answer for a request that is refused. The button is absent before it
    // and offered after it.
    apply_outcome(state, outcome::failed_request(api::ApiError{"ZARVO refused this request.", 403}));
    h.frame();
    ASSERT_TRUE(h.click("Connect again"));
    EXPECT_EQ(state.step, Step::Connect);
    EXPECT_EQ(state.connect.address_text, "https://zarvo.firm.example");
    EXPECT_FALSE(state.move.check.answer);
    EXPECT_EQ(state.page_message, "ZARVO refused this request.");
    h.frame();
    // The same message is still set, but on the Connect page itself there is nowhere further to
    // lead, so the button is not offered.
    EXPECT_FALSE(h.find("Connect again", Drawn::Kind::button));
}

TEST(CheckPage, TheReportIsSavedOffTheWindowsThread) {
    AppState state = on_step(Step::Finish);
    state.move.check.answer = api::CheckAnswer{.here = 1};
    // The report goes into the user's profile folder, so the variable points at a temporary one
    // for this test. It is declared after the folder and is therefore put back before the folder
    // goes away.
    shiftover::testing::Sandbox home;
    const shiftover::testing::ScopedEnv profile("USERPROFILE", platform::path_display(home.root()));
    PageHarness h(state);
    h.frame();
    ASSERT_TRUE(h.find("Save a report", Drawn::Kind::button)->enabled);
    app::save_report(state);  // what the button does: it hands the writing to a task
    ASSERT_TRUE(state.busy);
    EXPECT_EQ(state.busy->text, "Saving the report…");
    h.frame();
    // A small report may already be written and its result taken in by the frame just drawn, so
    // the button is expected to be disabled only if the task is still there.
    if (state.busy) {
        EXPECT_FALSE(h.find("Save a report", Drawn::Kind::button)->enabled);
    }
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_TRUE(state.move.check.report_saved_to) << state.page_message.value_or("");
    EXPECT_EQ(*state.move.check.report_saved_to,
              platform::path_display(home.root() / "Tallowick Shiftover report 8.csv"));
    h.frame();
    EXPECT_TRUE(h.shows("Saved to "));
}

TEST(CheckPage, RefusedFilesMustBeLeftInTaxDomeBeforeFinishing) {
    AppState state = on_step(Step::Finish);
    // The count says 2 although the list names one file: the sentence on the page takes its number
    // from refused_count, not from the length of the list.
    state.move.check.answer = api::CheckAnswer{
        .here = 10, .refused_count = 2, .refused = {{"A/x.exe", "Type not accepted"}}};
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.shows("2 files were not accepted by ZARVO's document rules"));
    EXPECT_FALSE(h.find("Finish", Drawn::Kind::button)->enabled);
    // Ticking the box sets accept_refused, and that is what enables Finish; the refused files
    // themselves stay in the answer.
    ASSERT_TRUE(h.click("Leave these files in TaxDome and finish", Drawn::Kind::checkbox));
    EXPECT_TRUE(state.move.check.accept_refused);
    EXPECT_TRUE(h.find("Finish", Drawn::Kind::button)->enabled);
}

TEST(FinishPage, SaysWhatArrivedInTheSingularForOneFile) {
    AppState state = on_step(Step::Finish);
    state.move.check.answer = api::CheckAnswer{};
    // The check page and the finish page share Step::Finish. It is the presence of this second
    // answer that turns one into the other.
    state.move.check.finish_answer = api::FinishAnswer{.here = 1, .total = 1};
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.find("Your shiftover is finished"));
    EXPECT_TRUE(h.shows("1 of the 1 file in TaxDome Drive are in ZARVO."));
    EXPECT_TRUE(h.find("Open ZARVO", Drawn::Kind::button));
    EXPECT_TRUE(h.find("Save a report", Drawn::Kind::button));
}

// Types into the field the keyboard is on, over what is selected there.
void type_on(PageHarness& h, const char* text) {
    // Dear ImGui queues the characters and hands them to the focused field in the next frame. The
    // second frame then draws the page with whatever the typing changed.
    ImGui::GetIO().AddInputCharactersUTF8(text);
    h.frame();
    h.frame();
}

// The upload speed is chosen on the Move page, before and during a run, and a limit that is
// no speed changes nothing and says why.
TEST(MovePage, TheUploadSpeedIsChosenAndABadLimitChangesNothing) {
    AppState state = on_step(Step::Move);
    state.run.progress->running = true;
    PageHarness h(state);
    h.frame();
    // Nothing has been chosen yet, so what is checked first is the speed a new state starts with.
    const Drawn* room = h.find("Leave room for the office", Drawn::Kind::radio);
    ASSERT_TRUE(room);
    EXPECT_TRUE(room->checked) << "each start begins leaving room for the office";
    EXPECT_EQ(state.run.upload_pace->chosen().mode, api::SpeedMode::automatic);

    ASSERT_TRUE(h.click("As fast as possible", Drawn::Kind::radio));
    EXPECT_EQ(state.run.upload_pace->chosen().mode, api::SpeedMode::full);
    h.frame();
    EXPECT_TRUE(h.find("As fast as possible", Drawn::Kind::radio)->checked);
    EXPECT_FALSE(h.find("Leave room for the office", Drawn::Kind::radio)->checked);

    // Typing a limit chooses it.
    ASSERT_TRUE(h.type("##Upload limit in Mbit/s", ""));
    // Typing empty text puts the keyboard on the field, and Ctrl+A selects what it holds, so the
    // characters that follow replace the old text instead of being added to it.
    h.key(ImGuiKey_A, true);
    // A comma is taken as the decimal sign, so "2,5" gives 2.5. Typing also switches the mode to
    // at_most without the radio being clicked.
    type_on(h, "2,5");
    EXPECT_EQ(state.run.upload_pace->chosen().mode, api::SpeedMode::at_most);
    EXPECT_DOUBLE_EQ(state.run.upload_pace->chosen().mbit, 2.5);
    EXPECT_FALSE(h.shows(std::string(api::mbit_message)));

    // Whatever the field held is selected and typed over, as a person does.
    for (const char* bad : {"0", "-5", "12abc", "", "1001", "1e3", "2,5x"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(h.type("##Upload limit in Mbit/s", ""));
        h.key(ImGuiKey_A, true);
        // Typing nothing would leave the selected text where it is, so for the empty case the
        // selection is deleted with Backspace.
        if (std::string_view(bad).empty())
            h.key(ImGuiKey_Backspace);
        else
            type_on(h, bad);
        // The field keeps exactly what was typed, even when it is refused, while the speed in
        // force remains the last good one, 2.5.
        EXPECT_EQ(state.run.limit_text, bad);
        EXPECT_TRUE(h.shows(std::string(api::mbit_message)));
        EXPECT_EQ(state.run.upload_pace->chosen().mode, api::SpeedMode::at_most);
        EXPECT_DOUBLE_EQ(state.run.upload_pace->chosen().mbit, 2.5) << "the limit before it holds";
    }
    ASSERT_TRUE(h.type("##Upload limit in Mbit/s", ""));
    h.key(ImGuiKey_A, true);
    // Spaces around a number are ignored, and a good value takes the message away again.
    type_on(h, " 40 ");
    EXPECT_DOUBLE_EQ(state.run.upload_pace->chosen().mbit, 40.0);
    EXPECT_FALSE(h.shows(std::string(api::mbit_message)));

    ASSERT_TRUE(
        h.click("Full speed outside office hours (weekdays 7:00\u201318:00 are office hours)", Drawn::Kind::checkbox));
    EXPECT_TRUE(state.run.upload_pace->chosen().full_outside_office_hours);
    ASSERT_TRUE(h.click("Pause"));
    state.run.progress->running = false;
    h.frame();
    EXPECT_TRUE(h.find("At most", Drawn::Kind::radio)->checked) << "the choice stays while the program runs";
}

// While a run goes on, a line says what governs it in every mode: the limit, full speed, the
// rate left to the move, or full speed outside office hours by this computer's clock.
TEST(MovePage, TheSpeedLineSaysWhatGovernsTheRunNow) {
    struct Case {
        const char* what;
        api::LocalTime time;
        api::UploadSpeed speed;
        std::string line;
    };
    // The fields are the day of the week, the hour and the minute: {2, 9, 30} is Tuesday at 9:30
    // and {6, 11, 0} is Saturday at 11:00.
    const api::LocalTime tuesday_morning{2, 9, 30}, saturday{6, 11, 0};
    const std::string room = "Leaving room for the office: about 2.0 Mbit/s now";
    const std::string outside = "Full speed: outside office hours";
    // The last value of a speed is the choice of full speed outside office hours. On Saturday it
    // decides between two lines for the same automatic mode, and it overrides a limit of 5.0 too;
    // on Tuesday morning it changes nothing, so 2.5 stays in force.
    const Case cases[] = {
        {"automatic in office hours", tuesday_morning, {api::SpeedMode::automatic, 20.0, true}, room},
        {"automatic at the weekend, not lifted", saturday, {api::SpeedMode::automatic, 20.0, false}, room},
        {"automatic at the weekend, lifted", saturday, {api::SpeedMode::automatic, 20.0, true}, outside},
        {"a limit at the weekend, lifted", saturday, {api::SpeedMode::at_most, 5.0, true}, outside},
        {"a limit in office hours", tuesday_morning, {api::SpeedMode::at_most, 2.5, true}, "At most 2.5 Mbit/s"},
        {"full speed", tuesday_morning, {api::SpeedMode::full, 20.0, true}, "As fast as possible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppState state = on_step(Step::Move);
        api::PaceEnvironment env;
        // The time is copied into the function, which is kept by the pace and called whenever the
        // page asks for it.
        env.local_time = [time = c.time] { return time; };
        // The automatic pace starts from this rate, and that is where the 2.0 in the expected line
        // comes from. The 20.0 in the cases is a limit, which the automatic mode does not show.
        env.delay.start = api::bytes_per_second_of_mbit(2.0);
        state.run.upload_pace = std::make_shared<api::UploadPace>(c.speed, env);
        state.run.progress->running = true;
        PageHarness h(state);
        h.frame();
        EXPECT_TRUE(h.find(c.line, Drawn::Kind::text));
        state.run.progress->running = false;
        h.frame();
        EXPECT_FALSE(h.find(c.line, Drawn::Kind::text)) << "only while a run goes on";
    }
}

// The files being read take a bounded number of lines, the rest counted.
TEST(MovePage, TheFilesBeingReadTakeABoundedNumberOfLines) {
    AppState state = on_step(Step::Move);
    state.run.progress->running = true;
    // Of the 30 files the first six, 0 to 5, get a line of their own, and the remaining 24 share
    // one.
    for (int i = 0; i < 30; ++i) state.run.progress->reading.push_back("Client " + std::to_string(i) + "/scan.pdf");
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.find("Reading Client 0/scan.pdf"));
    EXPECT_TRUE(h.find("Reading Client 5/scan.pdf"));
    EXPECT_FALSE(h.find("Reading Client 6/scan.pdf"));
    EXPECT_TRUE(h.find("and 24 more files"));
    // Seven files are one more than the six lines shown, which tests the singular.
    state.run.progress->reading.resize(7);
    h.frame();
    EXPECT_TRUE(h.find("and 1 more file"));
}

// However narrow the window, a card's label never parts a number from its unit.
TEST(MovePage, ASizeKeepsItsNumberAndUnitOnOneLine) {
    // This tries 33 widths, from 420 to 1060 with both ends included, because where a label breaks
    // depends on the exact width of its card.
    for (float width = 420; width <= 1060; width += 20) {
        SCOPED_TRACE(width);
        AppState state = on_step(Step::Move);
        state.run.progress->running = true;
        state.run.progress->sent = 123'456;
        state.run.progress->have = 123'456;
        state.run.progress->bytes_sent = 57'400'000;
        PageHarness h(state, width);
        h.frame();
        for (const auto& d : h.drawn()) {
            if (d.kind != Drawn::Kind::text) continue;
            // A wrapped label is drawn as separate pieces of text. A piece that begins with "MB)"
            // has lost its number to the line before.
            EXPECT_NE(d.text.rfind("MB)", 0), 0u) << d.text;
            // The same rule seen from the other side: a piece that holds "(57.4" must hold "MB)"
            // as well.
            EXPECT_EQ(d.text.find("(57.4", 0) != std::string::npos && d.text.find("MB)") == std::string::npos, false)
                << d.text;
        }
    }
}

// Where the fill reaches the bar's label, the label is drawn in a colour that reads on the
// fill (at least 4.5:1), in the light palette and under high contrast, whatever the system's
// highlight colours are.
TEST(MovePage, TheBarsLabelReadsOnItsFill) {
    struct Case {
        const char* what;
        bool high_contrast;
        platform::SystemColours colours;
    };
    // The first two cases leave the colours at their defaults. In the first they are not used,
    // since the fill is then the palette's accent; under high contrast it is the system's
    // highlight.
    const Case cases[] = {
        {"the light palette", false, {}},
        {"high contrast, black on white", true, {}},
        {"high contrast, a dark scheme",
         true,
         {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x8EE3F0, 0x263B50, 0xFFFF00, 0xA6A6A6}},
        {"high contrast, a highlight text that hardly reads on its highlight",
         true,
         {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0x1A4F8B, 0x2B2B2B, 0x0000FF, 0x808080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SightSettings sight;
        sight.high_contrast = c.high_contrast;
        sight.colours = c.colours;
        AppState state = on_step(Step::Move);
        auto& p = *state.run.progress;
        p.total = 300;
        p.done = 300;  // the fill reaches under the whole label
        // The harness has to exist before the colours are applied, because ImGui::GetStyle needs a
        // current context.
        PageHarness h(state);
        ui::set_sight(sight);
        ui::apply_sight_colours(ImGui::GetStyle());
        h.frames(2);
        const Drawn* bar = h.find("300 of 300 files", Drawn::Kind::progress);
        ASSERT_TRUE(bar);
        const Colour fill = c.high_contrast ? system_colour(c.colours.highlight) : palette::accent;
        // Dear ImGui packs a colour with red in the lowest byte and alpha in the highest, so
        // 0xFF0000FF is an opaque red.
        const auto colour_of = [](ImU32 v) {
            return Colour{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF),
                          static_cast<std::uint8_t>((v >> 16) & 0xFF), static_cast<std::uint8_t>(v >> 24)};
        };
        // Inside the bar, away from its frame: the fill and the label's glyphs.
        std::size_t glyph_vertices = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        // The test reads the vertices of the last frame, since the colour given to the label's
        // glyphs can be seen there whichever way the bar was drawn.
        for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
            for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
                // The 3 pixels at each edge are left out, so that the bar's frame and the corners
                // of its fill are not taken for parts of the label.
                if (v.pos.x < bar->x0 + 3 || v.pos.x > bar->x1 - 3 || v.pos.y < bar->y0 + 3 || v.pos.y > bar->y1 - 3)
                    continue;
                const Colour drawn = colour_of(v.col);
                // Invisible vertices and those in the colour of the fill are skipped; what remains
                // inside the bar is the label.
                if (drawn.a == 0 || (drawn.r == fill.r && drawn.g == fill.g && drawn.b == fill.b)) continue;
                ++glyph_vertices;
                EXPECT_GE(contrast_ratio(drawn, fill), 4.5)
                    << "a label drawn in " << int(drawn.r) << "," << int(drawn.g) << "," << int(drawn.b);
            }
        }
        // Without this count the test would pass if no label were found, as the contrast check
        // would then not run once.
        EXPECT_GT(glyph_vertices, 0u) << "the label is drawn over the fill";
        // The sight settings belong to the ui namespace and not to the harness, so they are put
        // back here; otherwise the next case would begin with this one's colours.
        ui::set_sight({});
        ui::apply_sight_colours(ImGui::GetStyle());
    }
}
