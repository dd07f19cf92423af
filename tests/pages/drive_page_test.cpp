// The TaxDome Drive page: checking the folder, the listing task, the result.

#include <gtest/gtest.h>

#include "demo_server.h"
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

// The content is nothing but the letter x repeated, so a file made here has a size and a name but
// no real PDF structure; without a second argument it is 10 bytes long.
void write(const fs::path& file, std::size_t bytes = 10) {
    shiftover::testing::write_file(file, std::string(bytes, 'x'));
}

// A small TaxDome Drive: account folders with TaxDome's folders and a few files.
void make_drive(const fs::path& root, int accounts, int files_each) {
    // With 3 accounts and 2 files each this makes Client 0, Client 1 and Client 2, with doc0.pdf
    // and doc1.pdf in the Private folder of each.
    for (int a = 0; a < accounts; ++a) {
        const fs::path account = root / shiftover::platform::path_from_utf8("Client " + std::to_string(a));
        fs::create_directories(account / "Private");
        // This folder stays empty, so the number of files is accounts times files_each.
        fs::create_directories(account / "Client uploaded documents");
        for (int f = 0; f < files_each; ++f)
            write(account / "Private" / shiftover::platform::path_from_utf8("doc" + std::to_string(f) + ".pdf"));
    }
}

// The button's caption depends on whether a listing is already held, so it is picked from the
// state before the click. True means that the click worked and the task ended, not that the
// listing succeeded: callers look at the listing or at page_message afterwards.
bool list_and_wait(PageHarness& h, AppState& state) {
    if (!h.click(state.move.drive.listing ? "List the files again" : "List the files")) return false;
    return h.run_until([&] { return !state.busy; });
}

}  // namespace

// One state is carried through the whole test, from an empty field over spaces, a client's folder
// and a missing path to the folder above a copy, so each part starts from what the part before it
// left behind.
TEST(DrivePage, ChecksTheFolderBeforeListing) {
    Sandbox sandbox;
    const fs::path onedrive = sandbox.root() / "OneDrive";
    make_drive(onedrive / "TaxDome Drive", 3, 2);
    // No places are handed in, as on a computer where no copy is found; that is what brings up the
    // message below and leaves the button disabled until a path is typed.
    AppState state = construct_with({});
    state.step = Step::Drive;
    PageHarness h(state);
    h.frame();
    EXPECT_TRUE(h.shows("TaxDome Drive was not found by itself on this computer."));
    EXPECT_FALSE(h.find("List the files", Drawn::Kind::button)->enabled);

    state.drive.text = "   ";
    h.frame();
    EXPECT_FALSE(h.find("List the files", Drawn::Kind::button)->enabled) << "spaces only";

    // One client's folder.
    state.drive.text = "  " + path_display(onedrive / "TaxDome Drive" / "Client 1") + " ";
    // The spaces around the path do not keep the folder from being recognised. The check answers
    // within the click itself: the message is there without waiting, and no task was started.
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(state.page_message);
    EXPECT_NE(state.page_message->find("is one client's folder"), std::string::npos);
    EXPECT_FALSE(state.busy);

    // A path that does not exist: first the check's message and the box, then, ticked,
    // the listing's own message.
    state.drive.text = path_display(sandbox.root() / "nowhere");
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(state.page_message);
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // that the message begins with these words.
    EXPECT_EQ(state.page_message->rfind("No folder in ", 0), 0u);
    h.frame();
    ASSERT_TRUE(h.click("List it anyway", Drawn::Kind::checkbox));
    EXPECT_TRUE(state.drive.list_anyway);
    // With the box ticked the same click gets past the check and starts the listing task, whose
    // own failure message then replaces the check's.
    ASSERT_TRUE(list_and_wait(h, state));
    EXPECT_EQ(state.page_message, path_display(sandbox.root() / "nowhere") + " is not a folder on this computer.");
    h.frame();
    EXPECT_FALSE(h.find("List it anyway", Drawn::Kind::checkbox)) << "the listing's own message offers no box";
    // The message is written by hand here and names the box, to show that the box comes from the
    // check's result and not from reading the message.
    state.page_message = "Tick \"List it anyway\" and try again.";
    h.frame();
    EXPECT_FALSE(h.find("List it anyway", Drawn::Kind::checkbox)) << "a message's words alone offer nothing";

    // The folder above a copy: the copy is taken and listed.
    state.drive.text = path_display(onedrive);
    ASSERT_TRUE(list_and_wait(h, state));
    EXPECT_EQ(state.drive.text, path_display(onedrive / "TaxDome Drive"));
    // If there is no listing, the page's message is printed with the failure, as it tells why the
    // task ended without one.
    ASSERT_TRUE(state.move.drive.listing) << state.page_message.value_or("");
    EXPECT_EQ(state.move.drive.listing->listing.account_folders, 3u);
}

TEST(DrivePage, ListsShowsTheFiguresAndTheNotes) {
    Sandbox sandbox;
    const fs::path drive = sandbox.root() / "TaxDome Drive";
    make_drive(drive, 2, 1);
    // A file directly under the drive's folder belongs to no account folder. It is the one thing
    // that the notes section reports below.
    write(drive / "stray.txt");
    AppState state = construct_with({{"TaxDome Drive (test)", drive}});
    state.step = Step::Drive;
    PageHarness h(state);
    h.frame();
    const Drawn* radio = h.find("TaxDome Drive (test)", Drawn::Kind::radio);
    ASSERT_TRUE(radio);
    // The one place handed in is chosen from the start, so the listing can begin without a path
    // being typed.
    EXPECT_TRUE(radio->checked);
    ASSERT_TRUE(list_and_wait(h, state));
    ASSERT_TRUE(state.move.drive.listing) << state.page_message.value_or("");
    h.frame();
    EXPECT_TRUE(h.find("account folders"));
    EXPECT_TRUE(h.find("2") && h.find("files") && h.find("in all"));
    // The two listed files have 10 bytes each, 20 bytes together, and even so small a size is
    // shown as 1 KB rather than as 0 KB.
    EXPECT_TRUE(h.find("1 KB"));
    const Drawn* notes = h.find("1 thing could not be listed", Drawn::Kind::section);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->colour, palette::notice);
    EXPECT_TRUE(h.find("List the files again", Drawn::Kind::button));
    EXPECT_TRUE(h.find("Next", Drawn::Kind::button)->enabled);
}

TEST(DrivePage, AtTheSmallestWindowSizeANewListingBringsNextIntoView) {
    Sandbox sandbox;
    const fs::path drive = sandbox.root() / "TaxDome Drive";
    make_drive(drive, 2, 1);
    write(drive / "stray.txt");
    AppState state = construct_with({{"TaxDome Drive (test)", drive}});
    state.step = Step::Drive;
    PageHarness h(state, 860, 600);
    h.frame();
    ASSERT_TRUE(list_and_wait(h, state));
    ASSERT_TRUE(state.move.drive.listing) << state.page_message.value_or("");
    // Positions are measured after three frames, since bringing Next into view may take more than
    // the frame in which the listing arrives.
    h.frames(3);
    const Drawn* next = h.find("Next", Drawn::Kind::button);
    ASSERT_TRUE(next);
    // y grows downwards, so y1 is the button's lower edge and 600 the height given to the harness;
    // together with the check of y0, the whole button has to lie inside the window.
    EXPECT_LE(next->y1, 600.0f) << "Next is inside the window";
    EXPECT_GE(next->y0, 0.0f);
    // The next step's page opens at its top, though it is as tall.
    nlohmann::json clients = nlohmann::json::array();
    // Ten clients to decide, each with a candidate, make the next page tall. On a short page a
    // scroll position carried over from the Drive step could go unnoticed.
    for (int i = 0; i < 10; ++i)
        clients.push_back(
            {{"key", "k" + std::to_string(i)},
             {"name", "Client " + std::to_string(i)},
             {"fate", {{"action", "decide"}}},
             {"candidates",
              nlohmann::json::array({{{"id", "c" + std::to_string(i)}, {"name", "C"}, {"why", "Same name"}}})}});
    // std::get throws if read_preview gave back anything but a preview, so a mistake in this JSON
    // ends the test here and not in a later check.
    state.move.import.preview = std::get<api::Preview>(
        api::read_preview(nlohmann::json{{"counts", {{"decide", 10}}}, {"clients", clients}}));
    state.step = Step::CheckImport;
    h.frames(2);
    const Drawn* title = nullptr;
    // The text alone is not enough: the font has to be the heading's as well, so that the same
    // words drawn elsewhere on the screen are not taken for the title.
    for (const Drawn& item : h.drawn())
        if (item.text == "Check and import" && item.font == ui::FontRole::heading) title = &item;
    ASSERT_TRUE(title);
    EXPECT_NEAR(title->y0, 28.0f, 1.0f) << "at the page's top margin";
}

TEST(DrivePage, PlacesAreShownByTheirWholeNames) {
    Sandbox sandbox;
    const fs::path first = sandbox.root() / "a";
    const fs::path second = sandbox.root() / "b";
    // Dear ImGui hides what follows ## in a label and lets ### set the ID. Handed over as a plain
    // label, "TaxDome ###2" would show no more than "TaxDome ", so these names prove that the page
    // draws a place's name apart from its ID.
    AppState state = construct_with({{"OneDrive ## Firm copy", first}, {"TaxDome ###2", second}});
    state.step = Step::Drive;
    PageHarness h(state);
    h.frame();
    for (const char* label : {"OneDrive ## Firm copy", "TaxDome ###2"}) {
        const Drawn* radio = h.find(label, Drawn::Kind::radio);
        ASSERT_TRUE(radio) << label;
        // The drawn text has to reach the radio's right edge to within 2 pixels, and the radio has
        // to be as wide as the measured name; a name cut short fails one of the two.
        EXPECT_GE(h.drawn_text_right(*radio), radio->x1 - 2.0f) << label << ": drawn to its end";
        EXPECT_GE(radio->x1 - radio->x0, PageHarness::text_width(label)) << label;
    }
    ASSERT_TRUE(h.click("TaxDome ###2", Drawn::Kind::radio));
    EXPECT_EQ(state.drive.text, path_display(second));
}

TEST(DrivePage, StopEndsTheListingAndDropsWhatWasFound) {
    Sandbox sandbox;
    const fs::path drive = sandbox.root() / "TaxDome Drive";
    // 40 accounts with 150 files each are 6,000 files, so that the listing still has work left
    // when the stop is set right after the click.
    make_drive(drive, 40, 150);
    AppState state = construct_with({{"here", drive}});
    state.step = Step::Drive;
    PageHarness h(state);
    h.frame();
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(state.busy);
    // The flag is shared with the running task, which ends itself when it sees it. Setting it does
    // not clear busy, hence the wait on the next line.
    state.drive.stop->store(true);  // what "Stop" does
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    EXPECT_EQ(state.page_message, "Listing was stopped. List the files again when you are ready.");
    EXPECT_FALSE(state.move.drive.listing);
}

TEST(DrivePage, TheListingGoesToZarvoWhichSaysWhatItRefuses) {
    Sandbox sandbox;
    const fs::path drive = sandbox.root() / "OneDrive" / "TaxDome Drive";
    const fs::path lists = sandbox.root() / "lists";
    shiftover::testing::make_demo(drive, lists, 60);
    DemoServer server(sandbox.root() / "server");
    AppState state = construct_with({{"demo", drive}});
    PageHarness h(state);
    // Connecting comes first because the listing is sent to the server, and refused_types below is
    // part of the server's answer, not something found in the folder.
    ASSERT_TRUE(h.connect(server.address, server.code));
    ASSERT_TRUE(h.add_lists({path_display(lists / "Accounts.xlsx")}));
    state.step = Step::Drive;
    h.frame();
    ASSERT_TRUE(list_and_wait(h, state));
    ASSERT_TRUE(state.move.drive.listing) << state.page_message.value_or("");
    EXPECT_FALSE(state.move.drive.listing->answer.refused_types.empty()) << "the demo firm's ZARVO refuses some kinds";
    h.frame();
    EXPECT_TRUE(h.shows("ZARVO does not accept some of these files today: "));

    // Continuing an importing shiftover: listed again without an upload, no "Next".
    state.move.continuing = true;
    // Dropping the listing while continuing is set puts the page in the state of a move that goes
    // on after its import, where the folder has to be listed anew.
    state.move.drive.listing.reset();
    h.frame();
    EXPECT_TRUE(h.shows("List TaxDome Drive again."));
}
