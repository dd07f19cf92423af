// The steps before and after sending against a ZARVO that answers 503 for a while: each step
// shows under its busy row that it waits, then goes on by itself; a refused key fails at once.
#include <gtest/gtest.h>

#include "demo_server.h"
#include "move/connect.h"
#include "page_harness.h"
#include "platform/path_text.h"

using namespace shiftover;
using namespace shiftover::app;
using shiftover::platform::path_display;
using shiftover::testing::DemoServer;
using shiftover::testing::PageHarness;
using shiftover::testing::Sandbox;
using ui::Drawn;
namespace fs = std::filesystem;

namespace {

// The stages stand in the order the test passes through them; a case names the one where its fault
// is expected to show, and the walk goes through the earlier ones without looking.
enum class Stage { connect, listing, preview, import, report };

// One walk through the steps with one fault. For the preview, `error` and `path` join to
// "error=503x2,only=/api/admin/shiftover/1/preview".
struct Case {
    const char* name;
    Stage stage;
    std::string path;  // the requests the server fails: those whose path begins so
    std::string error;
};

// The first shiftover of a fresh server.
const std::string shiftover_path = "/api/admin/shiftover/1";

}  // namespace

TEST(StepsWait, EachStepWaitsOutABusyZarvoSayingSoAndGoesOn) {
    const Case cases[] = {
        {"the shiftovers read once connected", Stage::connect, "/api/admin/shiftover", "error=503x2"},
        {"the listing", Stage::listing, shiftover_path + "/app/listing", "error=503x2"},
        {"the preview", Stage::preview, shiftover_path + "/preview", "error=503x2"},
        {"the import", Stage::import, shiftover_path + "/import", "error=503x2"},
        {"the check", Stage::report, shiftover_path + "/app/report", "error=503x2"},
        {"the listing, the key refused", Stage::listing, shiftover_path + "/app/listing", "error=401x1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Folders, server and state are made anew for each case, so the shiftover gets the number
        // 1 every time, which the paths in the table count on.
        Sandbox sandbox;
        const fs::path drive = sandbox.root() / "drive";
        const fs::path lists = sandbox.root() / "lists";
        shiftover::testing::make_demo(drive, lists, 12);
        DemoServer server(sandbox.root() / "server", {"--faults", c.error + ",only=" + c.path});
        const bool refused = c.error.starts_with("error=401");
        // The first wait is over at once; the second lasts until the test has looked.
        shiftover::testing::StepWaits waits(1);
        AppState state = construct_with({{"demo", drive}});
        // Set before the first click, so that the waits of every step go through `waits`, where
        // the test can hold and count them.
        state.env.steps = waits.time();
        PageHarness h(state);

        // At the step's own task: the wait, under the busy row, with its end and a way to stop.
        const auto looked_at = [&](Stage at) {
            // Called at every stage, but it acts only at the case's own. False means that the walk
            // ends here, which only the refused key brings about; the caller then goes on to the
            // next case.
            if (at != c.stage) return true;
            if (refused) {
                EXPECT_TRUE(h.run_until([&] { return !state.busy; }));
                EXPECT_TRUE(state.key_refused) << state.page_message.value_or("");
                EXPECT_TRUE(h.find(connect_again_label, Drawn::Kind::button));
                EXPECT_TRUE(waits.waits().empty()) << "a refused key is not tried again";
                return false;
            }
            // Only the second wait holds, so the text checked below is that of the second try,
            // with its 2 s.
            EXPECT_TRUE(h.run_until([&] { return waits.holding(); }));
            // Draws the page again now that the wait is on, since the checks below look at what
            // was drawn.
            h.frame();
            // `busy` is tested first because its text can be read only while a step is running.
            EXPECT_TRUE(state.busy && h.find(state.busy->text)) << "the busy row stays";
            EXPECT_TRUE(h.shows("ZARVO is not available just now (503). Trying again in 2 s…"));
            EXPECT_TRUE(h.find(stop_waiting_label, Drawn::Kind::button));
            EXPECT_FALSE(state.page_message) << "nothing has failed";
            // Without this the held wait would not end, and the caller's next run_until would run
            // out of time.
            waits.release();
            return true;
        };

        state.connect.address_text = server.address;
        state.connect.code_text = server.code;
        h.frame();
        ASSERT_TRUE(h.click("Connect"));
        if (!looked_at(Stage::connect)) continue;
        ASSERT_TRUE(h.run_until([&] { return !state.busy; }, std::chrono::seconds(60)));
        ASSERT_EQ(state.step, Step::Lists) << state.page_message.value_or("");
        ASSERT_TRUE(h.add_lists({path_display(lists / "Accounts.xlsx")}));
        // The fault paths are built with this number; with another one the server would fail none
        // of the later steps' requests.
        ASSERT_EQ(state.move.shiftover_id, 1) << state.page_message.value_or("");

        state.step = Step::Drive;
        h.frame();
        ASSERT_TRUE(h.click("List the files"));
        if (!looked_at(Stage::listing)) continue;
        ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
        ASSERT_TRUE(state.move.drive.listing) << state.page_message.value_or("");

        h.frame();
        ASSERT_TRUE(h.click("Next"));
        if (!looked_at(Stage::preview)) continue;
        ASSERT_TRUE(h.run_until([&] { return !state.busy && state.move.import.preview; }))
            << state.page_message.value_or("");
        // Each pass settles one open question, adding as new where that is offered and leaving out
        // otherwise. The loop ends when neither button is found, and after 50 passes at the
        // latest.
        for (int guard = 0; guard < 50; ++guard) {
            h.frame();
            if (!h.click("A different client: add as new") && !h.click("Leave out")) break;
            ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
        }
        h.frame();
        ASSERT_TRUE(h.click("Import"));
        h.frame();
        // The page's own "Import" was clicked just before and only opened the question, so the
        // button is picked by its index among those of the same name.
        ASSERT_TRUE(h.click_nth("Import", 1)) << "the button of \"Import now?\"";
        if (!looked_at(Stage::import)) continue;
        ASSERT_TRUE(h.run_until([&] { return state.step == Step::Move; })) << state.page_message.value_or("");

        // The run ends, and the check starts by itself.
        ASSERT_TRUE(h.run_until([&] { return state.busy.has_value() || state.step == Step::Finish; },
                                std::chrono::seconds(120)))
            << state.page_message.value_or("");
        if (!looked_at(Stage::report)) continue;
        ASSERT_TRUE(h.run_until([&] { return state.step == Step::Finish && !state.busy; }))
            << state.page_message.value_or("");
        // The message is read only if the expectation fails, thus only when there is one.
        EXPECT_FALSE(state.page_message) << *state.page_message;
        // Two 503 answers make two waits, one passed at once and one held. The refused case has
        // left the loop body before this.
        EXPECT_EQ(waits.waits().size(), 2u);
    }
}

// The Drive page's "Stop" ends a listing whose upload waits for ZARVO, as it ends the listing.
TEST(StepsWait, StopOnTheDrivePageEndsTheListingsWait) {
    Sandbox sandbox;
    const fs::path drive = sandbox.root() / "drive";
    const fs::path lists = sandbox.root() / "lists";
    shiftover::testing::make_demo(drive, lists, 12);
    // The fault is limited to the listing's upload, so connecting and adding the lists below go
    // through undisturbed.
    DemoServer server(sandbox.root() / "server", {"--faults", "error=503:1,only=" + shiftover_path + "/app/listing"});
    // With 0 no wait is passed at once, so the very first one holds.
    shiftover::testing::StepWaits waits(0);
    AppState state = construct_with({{"demo", drive}});
    state.env.steps = waits.time();
    PageHarness h(state);
    ASSERT_TRUE(h.connect(server.address, server.code));
    ASSERT_TRUE(h.add_lists({path_display(lists / "Accounts.xlsx")}));
    ASSERT_EQ(state.move.shiftover_id, 1) << state.page_message.value_or("");
    state.step = Step::Drive;
    h.frame();
    ASSERT_TRUE(h.click("List the files"));
    // "Stop" must fall into the wait itself, not into the reading of the drive before it.
    ASSERT_TRUE(h.run_until([&] { return waits.holding(); }));
    h.frame();
    ASSERT_TRUE(h.click("Stop"));
    // The wait is never released here, so the step can end only through "Stop".
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    EXPECT_EQ(state.page_message, "Listing was stopped. List the files again when you are ready.");
    EXPECT_FALSE(state.move.drive.listing);
}
