// A file or folder chooser that answers late: what is sent is always what was listed, and an
// answer for a page that was left changes nothing.
#include <gtest/gtest.h>

#include "demo_server.h"
#include "drive/digest.h"
#include "move/connect.h"
#include "move/drive_step.h"
#include "move/finish.h"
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

// What "Choose…" or "Add files…" leaves in the state while the system's dialog is open.
void open_chooser(AppState& state, DialogPurpose purpose) {
    state.dialog = std::make_shared<DialogSlot>();
    state.dialog->purpose = purpose;
}

void answer_chooser(AppState& state, std::vector<std::string> paths) {
    std::lock_guard lock(state.dialog->lock);
    state.dialog->answer = platform::DialogAnswer{true, std::move(paths)};
}

// A listing of `folder` as the Drive step leaves it, without a server.
void listed(AppState& state, const fs::path& folder) {
    auto result = std::make_shared<drive::ListingResult>();
    result->listing.folder = folder;
    result->listing.files.push_back({"Acme/Private/a.pdf", 10, std::nullopt});
    state.move.drive.listing = std::move(result);
    show_drive_folder(state, folder);
}

}  // namespace

// The user lists the drive, opens "Choose…", and picks another folder that holds files of the
// same names: "Next" waits for the chooser, the listing keeps its folder, and the documents
// that reach ZARVO are those of the folder that was listed.
TEST(ChooserRace, TheFilesSentAreThoseOfTheFolderListed) {
    Sandbox sandbox;
    const fs::path drive = sandbox.root() / "TaxDome Drive";
    const fs::path other = sandbox.root() / "Downloads";
    const fs::path lists = sandbox.root() / "lists";
    const fs::path data = sandbox.root() / "server";
    shiftover::testing::make_demo(drive, lists, 40);
    // The same relative names with other contents.
    const std::string other_content = "not a document of TaxDome Drive";
    for (const auto& file : shiftover::testing::files_below(drive)) {
        const fs::path twin = other / file.lexically_relative(drive);
        fs::create_directories(twin.parent_path());
        shiftover::testing::write_file(twin, other_content);
    }
    DemoServer server(data);
    AppState state = construct_with({{"demo", drive}});
    PageHarness h(state);
    ASSERT_TRUE(h.connect(server.address, server.code));
    ASSERT_TRUE(h.add_lists({path_display(lists / "Accounts.xlsx")}));
    ASSERT_FALSE(state.page_message) << *state.page_message;
    state.step = Step::Drive;
    h.frame();
    ASSERT_TRUE(h.click("List the files"));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    ASSERT_TRUE(state.move.drive.listing) << state.page_message.value_or("");
    EXPECT_EQ(state.move.drive.listing->listing.folder, drive);
    h.frame();
    ASSERT_TRUE(h.find("Next", Drawn::Kind::button)->enabled);

    open_chooser(state, DialogPurpose::choose_drive);
    h.frame();
    EXPECT_FALSE(h.find("Next", Drawn::Kind::button)->enabled) << "the chooser's answer belongs to this page";

    answer_chooser(state, {path_display(other)});
    h.frame();
    EXPECT_FALSE(state.dialog);
    EXPECT_EQ(state.drive.text, path_display(other)) << "the page shows the choice";
    EXPECT_EQ(state.move.drive.listing->listing.folder, drive) << "the listing keeps the folder it listed";
    ASSERT_TRUE(h.find("Next", Drawn::Kind::button)->enabled);

    ASSERT_TRUE(h.click("Next"));
    ASSERT_TRUE(h.run_until([&] { return !state.busy && state.move.import.preview; }))
        << state.page_message.value_or("");
    for (int guard = 0; guard < 50; ++guard) {
        h.frame();
        if (!h.click("A different client: add as new") && !h.click("Leave out")) break;
        ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    }
    h.frame();
    ASSERT_TRUE(h.click("Import"));
    h.frame();
    ASSERT_TRUE(h.click_nth("Import", 1)) << "the button of \"Import now?\"";
    ASSERT_TRUE(h.run_until([&] { return state.step == Step::Finish && !state.busy; }, std::chrono::seconds(120)))
        << state.page_message.value_or("");
    EXPECT_EQ(state.run.progress->gone.load(), 0u) << "no listed file was missed";

    const auto held = shiftover::testing::held_by_server(data).documents;
    ASSERT_FALSE(held.empty());
    const std::string wrong = drive::sha256_hex(other_content);
    for (const auto& [path, sha] : held) EXPECT_NE(sha, wrong) << path << " was read from the folder chosen later";
}

// Each order in which a chooser's answer can meet a page that was left.
TEST(ChooserRace, AnAnswerForAPageThatWasLeftChangesNothing) {
    Sandbox sandbox;
    const fs::path drive = sandbox.root() / "TaxDome Drive";
    const fs::path elsewhere = sandbox.root() / "Downloads";
    fs::create_directories(drive);
    fs::create_directories(elsewhere);

    struct Case {
        const char* name;
        DialogPurpose purpose;
        void (*leave)(AppState&);
        bool chosen;                      // false: cancelled
        std::optional<std::string> line;  // the page message after the answer
    };
    const auto to_check = [](AppState& state) { state.step = Step::CheckImport; };
    const auto to_move = [](AppState& state) { state.step = Step::Move; };
    const auto again = [](AppState& state) {
        state.key_refused = true;
        state.page_message = "refused";
        connect_again(state);
        state.page_message.reset();
    };
    const auto there_and_back = [](AppState& state) {
        state.key_refused = true;
        state.page_message = "refused";
        connect_again(state);
        state.page_message.reset();
        state.step = Step::Drive;  // connected again and continuing, with no frame between
    };
    const Case cases[] = {
        {"drive chooser, answered on Check and import", DialogPurpose::choose_drive, to_check, true,
         late_drive_message},
        {"drive chooser, answered while sending", DialogPurpose::choose_drive, to_move, true, late_drive_message},
        {"drive chooser, cancelled after the page was left", DialogPurpose::choose_drive, to_check, false,
         std::nullopt},
        {"drive chooser, answered after Connect again", DialogPurpose::choose_drive, again, true, late_drive_message},
        {"drive chooser, answered back on the Drive page after Connect again", DialogPurpose::choose_drive,
         there_and_back, true, late_drive_message},
        {"lists chooser, answered after Connect again", DialogPurpose::add_lists, again, true, late_lists_message},
        {"lists chooser, answered on the Drive page", DialogPurpose::add_lists,
         [](AppState& state) { state.step = Step::Drive; }, true, late_lists_message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = construct_with({{"demo", drive}});
        state.connect.connection = shiftover::testing::offline_connection();
        state.move.shiftover_id = 5;
        state.step = c.purpose == DialogPurpose::add_lists ? Step::Lists : Step::Drive;
        listed(state, drive);
        PageHarness h(state);
        h.frame();
        open_chooser(state, c.purpose);
        h.frame();
        c.leave(state);
        h.frame();
        const std::string folder_text = state.drive.text;
        const auto lists_before = state.move.lists.files.size();
        answer_chooser(state,
                       c.chosen ? std::vector<std::string>{path_display(elsewhere)} : std::vector<std::string>{});
        h.frame();
        EXPECT_FALSE(state.dialog);
        EXPECT_EQ(state.drive.text, folder_text);
        EXPECT_EQ(state.move.lists.files.size(), lists_before);
        EXPECT_TRUE(state.move.lists.waiting.empty());
        EXPECT_FALSE(state.busy) << "nothing was started";
        EXPECT_EQ(state.page_message, c.line);
    }
}

// On the Drive page itself the choice fills the field; "List TaxDome Drive again" from the
// check shows the folder whose files were sent, whatever the field said when it was left.
TEST(ChooserRace, ListingAgainShowsTheFolderThatWasListed) {
    Sandbox sandbox;
    const fs::path drive = sandbox.root() / "TaxDome Drive";
    const fs::path elsewhere = sandbox.root() / "Downloads";
    AppState state = construct_with({});
    state.connect.connection = shiftover::testing::offline_connection();
    state.move.shiftover_id = 5;
    state.step = Step::Drive;
    listed(state, drive);
    PageHarness h(state);
    open_chooser(state, DialogPurpose::choose_drive);
    h.frame();
    answer_chooser(state, {path_display(elsewhere)});
    h.frame();
    EXPECT_EQ(state.drive.text, path_display(elsewhere));
    EXPECT_FALSE(state.page_message);

    state.step = Step::Finish;
    list_drive_again(state);
    EXPECT_EQ(state.step, Step::Drive);
    EXPECT_EQ(state.drive.text, path_display(drive));
    EXPECT_EQ(drive_folder_path(state), drive);
}
