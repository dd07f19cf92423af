// A whole move through the real pages: the page harness over a real AppState, real task
// threads, the real sending run, and the substitute server as a separate process.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "demo_server.h"
#include "drive/listing.h"
#include "page_harness.h"

using namespace shiftover;
using namespace shiftover::app;
using shiftover::testing::DemoServer;
using shiftover::testing::PageHarness;
using shiftover::testing::TempFolder;
using ui::Drawn;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(folder)) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(Journey, AWholeMoveThroughTheWindow) {
    TempFolder sandbox;
    const fs::path drive = sandbox.path / "OneDrive" / "TaxDome Drive";
    const fs::path lists = sandbox.path / "lists";
    shiftover::testing::make_demo(drive.string(), lists.string(), 150);
    ASSERT_TRUE(fs::is_directory(drive));
    DemoServer server(sandbox.path / "server");

    AppState state = construct_with({{"A copy in OneDrive: " + drive.string(), drive}});
    PageHarness h(state);
    h.frame();

    // Connect with the pasted "Copy both" text.
    h.set_clipboard(server.address + " " + server.code);
    ASSERT_TRUE(h.click("Paste from ZARVO"));
    EXPECT_EQ(state.address_text, server.address);
    EXPECT_EQ(state.code_text.size(), 16u);
    ASSERT_TRUE(h.click("Connect"));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_EQ(state.step, Step::Lists) << state.page_message.value_or("");
    h.frame();
    EXPECT_TRUE(h.shows("Connected to"));
    EXPECT_TRUE(h.shows("Demo Accounting LLC"));

    // Add the lists by dropping them on the window.
    EXPECT_FALSE(h.find("Next", Drawn::Kind::button)->enabled);
    h.drop(files_in(lists));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_FALSE(state.page_message) << *state.page_message;
    h.frame();
    EXPECT_TRUE(h.find("Accounts"));
    ASSERT_TRUE(h.find("Next", Drawn::Kind::button)->enabled);
    ASSERT_TRUE(h.click("Next"));
    ASSERT_EQ(state.step, Step::Drive);

    // List the drive found by itself.
    EXPECT_EQ(state.drive_folder, drive.string());
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_TRUE(state.drive_listing) << state.page_message.value_or("");
    h.frame();
    EXPECT_TRUE(h.find("account folders"));
    const std::size_t listed = state.drive_listing->listing.files.size();
    EXPECT_GT(listed, 100u);
    ASSERT_TRUE(h.click("Next"));
    ASSERT_EQ(state.step, Step::CheckImport);
    ASSERT_TRUE(h.run_until([&] { return !state.busy && state.preview; }));

    // Settle every doubtful client and open folder.
    for (int guard = 0; guard < 100; ++guard) {
        h.frame();
        if (h.click("A different client: add as new") || h.click("Leave out")) {
            ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
            ASSERT_FALSE(state.page_message) << *state.page_message;
            continue;
        }
        break;
    }
    h.frame();
    ASSERT_TRUE(h.find("Import", Drawn::Kind::button)->enabled);
    ASSERT_TRUE(h.click("Import"));
    ASSERT_TRUE(state.import_confirming);
    h.frame();
    ASSERT_EQ(h.count("Import"), 2u);
    ASSERT_TRUE(h.click_nth("Import", 1));
    ASSERT_TRUE(h.run_until([&] { return state.step == Step::Finish && !state.busy; },
                            std::chrono::seconds(120)))
        << state.page_message.value_or("");

    // The check: nothing missing; refused files are left in TaxDome.
    h.frame();
    EXPECT_FALSE(h.shows("not in ZARVO yet. Click Try again"));
    if (h.find("Leave these files in TaxDome and finish", Drawn::Kind::checkbox)) {
        EXPECT_FALSE(h.find("Finish", Drawn::Kind::button)->enabled);
        ASSERT_TRUE(h.click("Leave these files in TaxDome and finish", Drawn::Kind::checkbox));
    }
    ASSERT_TRUE(h.find("Finish", Drawn::Kind::button)->enabled);
    ASSERT_TRUE(h.click("Finish"));
    ASSERT_TRUE(h.run_until([&] { return state.finish_answer.has_value() && !state.busy; }));
    h.frame();
    EXPECT_TRUE(h.shows("Your shiftover is finished"));

    // The report describes every listed file.
    setenv("USERPROFILE", sandbox.path.c_str(), 1);
    ASSERT_TRUE(h.click("Save a report"));
    ASSERT_TRUE(state.report_saved_to) << state.page_message.value_or("");
    const auto report = lines_of(*state.report_saved_to);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0], "\xEF\xBB\xBF" "File in TaxDome Drive,Result,ZARVO client,Folder in ZARVO,Note");
    EXPECT_EQ(report.size(), listed + 1);
    h.frame();
    EXPECT_TRUE(h.shows("Saved to "));
}
