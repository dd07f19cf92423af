// The TaxDome lists page against the substitute server, with the export files its demo writes.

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

// Each test gets a fixture object of its own, with its own folder, server and state, and begins
// connected on the Lists step. The connection is made through the page, by filling in the fields
// and clicking Connect, so a broken Connect page fails these tests too.
class ListsPage : public ::testing::Test {
protected:
    void SetUp() override {
        shiftover::testing::make_demo(sandbox.root() / "drive", lists, 20);
        server = std::make_unique<DemoServer>(sandbox.root() / "server");
        harness = std::make_unique<PageHarness>(state);
        state.connect.address_text = server->address;
        state.connect.code_text = server->code;
        harness->frame();
        ASSERT_TRUE(harness->click("Connect"));
        // A fatal failure in SetUp keeps the test's body from running, so the tests can rely on
        // being connected without checking it again.
        ASSERT_TRUE(harness->run_until([&] { return !state.busy; }));
        ASSERT_EQ(state.step, Step::Lists) << state.page_message.value_or("");
    }

    // ASSERT_TRUE returns from this helper alone: the failure is recorded, but the calling test
    // goes on. Success does not mean that every file was taken either; a file that could not be
    // read shows up in page_message, which the tests check themselves.
    void add(std::vector<std::string> paths) {
        ASSERT_TRUE(harness->add_lists(std::move(paths)));
        harness->frame();
    }

    // The button is looked up anew at each call, because whether it is enabled belongs to the
    // frame drawn last.
    const Drawn* next_button() const { return harness->find("Next", Drawn::Kind::button); }

    // The order of these members matters. lists is computed from sandbox, and the harness works on
    // state, so each is declared after what it uses and destroyed before it.
    Sandbox sandbox;
    fs::path lists = sandbox.root() / "lists";
    std::unique_ptr<DemoServer> server;
    AppState state = construct_with({});
    std::unique_ptr<PageHarness> harness;
};

}  // namespace

TEST_F(ListsPage, KindsAreShownAndNextComesWithAnAccountsList) {
    PageHarness& h = *harness;
    h.frame();
    EXPECT_TRUE(h.shows("Add the Accounts list first"));
    EXPECT_FALSE(next_button()->enabled);

    const fs::path unknown = sandbox.root() / "notes about the move.txt";
    shiftover::testing::write_file(unknown, "nothing TaxDome would write\n");
    add({path_display(lists / "Contacts.csv"), path_display(unknown)});
    // The message is read in the failure branch alone, that is, when there is one, so the
    // dereference does not touch an empty optional.
    ASSERT_FALSE(state.page_message) << *state.page_message;
    EXPECT_TRUE(h.find("Contacts"));
    const Drawn* not_recognised = h.find("Not recognized");
    ASSERT_TRUE(not_recognised);
    EXPECT_EQ(not_recognised->colour, palette::error);
    EXPECT_FALSE(next_button()->enabled) << "an unrecognised file is not the Accounts list";

    // The three files also cover three formats: a workbook, a zip archive and an old-style xls. Of
    // them, it is the Accounts list that takes the note away and enables Next.
    add({path_display(lists / "Accounts.xlsx"), path_display(lists / "Jobs.zip"), path_display(lists / "Tasks.xls")});
    ASSERT_FALSE(state.page_message) << *state.page_message;
    EXPECT_TRUE(h.find("Accounts"));
    EXPECT_TRUE(h.find("Jobs"));
    EXPECT_TRUE(h.find("Tasks"));
    EXPECT_FALSE(h.shows("Add the Accounts list first"));
    EXPECT_TRUE(next_button()->enabled);

    state.busy = BusyTask{"Removing…", std::make_shared<OutcomeSlot>()};
    h.frame();
    EXPECT_FALSE(next_button()->enabled) << "not while a task runs";
    EXPECT_FALSE(h.find("Add files…", Drawn::Kind::button)->enabled);
    state.busy.reset();
}

TEST_F(ListsPage, AFileThatCannotBeReadDoesNotStopTheOthers) {
    PageHarness& h = *harness;
    const fs::path missing = sandbox.root() / "Gone.csv";
    // The missing file stands between two good ones, which shows that its failure neither drops
    // the file before it nor skips the one after it.
    add({path_display(lists / "Contacts.csv"), path_display(missing), path_display(lists / "Accounts.xlsx")});
    ASSERT_TRUE(state.page_message);
    EXPECT_EQ(state.page_message->rfind("Gone.csv: Gone.csv could not be read: ", 0), 0u) << *state.page_message;
    EXPECT_EQ(state.page_message->find('\n'), std::string::npos) << "one line for the one file";
    // Both files that arrived are shown, and the shiftover they went to is kept.
    ASSERT_TRUE(state.move.shiftover_id);
    EXPECT_TRUE(h.find("Contacts"));
    EXPECT_TRUE(h.find("Accounts"));
    // The id is copied out, because the next add could write to the field and the comparison needs
    // the earlier value.
    const auto id = *state.move.shiftover_id;
    add({path_display(lists / "Jobs.zip")});
    EXPECT_EQ(state.move.shiftover_id, id) << "no second shiftover";
    // An add that succeeds also clears the message left by the failed file.
    EXPECT_FALSE(state.page_message);
}

TEST_F(ListsPage, NamesArriveAsTheyAreWritten) {
    PageHarness& h = *harness;
    // The name holds parentheses, an ampersand, an en dash and letters outside ASCII, so a step on
    // the way that encodes it wrongly or cuts it makes the last check fail. The content is copied
    // from one of the demo's own lists; the name alone is unusual.
    const fs::path odd = sandbox.root() / shiftover::platform::path_from_utf8("Accounts (archived) – Müller & Søn.csv");
    fs::copy_file(lists / "Archived accounts.csv", odd);
    add({path_display(odd)});
    ASSERT_FALSE(state.page_message) << *state.page_message;
    EXPECT_TRUE(h.find("Accounts (archived) – Müller & Søn.csv"));
}

TEST_F(ListsPage, RemovingTheOnlyAccountsListBringsTheNoteBack) {
    PageHarness& h = *harness;
    add({path_display(lists / "Accounts.xlsx"), path_display(lists / "Contacts.csv")});
    ASSERT_TRUE(next_button()->enabled);
    // Counting starts at 0, so this is the first Remove button on the page, the one that belongs
    // to Accounts.xlsx.
    ASSERT_TRUE(h.click_nth("Remove", 0));
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    h.frame();
    // find compares a whole text and shows looks for a part of one. That is why "Accounts" is not
    // found here although the note two lines below contains the word.
    EXPECT_FALSE(h.find("Accounts"));
    EXPECT_TRUE(h.find("Contacts"));
    EXPECT_TRUE(h.shows("Add the Accounts list first"));
    EXPECT_FALSE(next_button()->enabled);
}

TEST_F(ListsPage, NothingChosenWhileATaskRunsIsDropped) {
    PageHarness& h = *harness;
    add({path_display(lists / "Accounts.xlsx")});
    ASSERT_TRUE(next_button()->enabled);

    // The file chooser is open: nothing may change the lists under it.
    state.dialog = std::make_shared<DialogSlot>();
    // A dialog slot without an answer means that the chooser is still open. An Accounts list is
    // present, so it is the open chooser alone that disables Next.
    h.frame();
    EXPECT_FALSE(h.find("Remove", Drawn::Kind::button)->enabled);
    EXPECT_FALSE(next_button()->enabled);

    // A task runs when the chooser answers, and files are dropped meanwhile too: both wait.
    state.busy = BusyTask{"Removing…", std::make_shared<OutcomeSlot>()};
    {
        // The answer is guarded by the slot's own lock. The inner block gives the lock back before
        // the next frame, in which the page picks the answer up on this same thread.
        std::lock_guard lock(state.dialog->lock);
        state.dialog->answer = platform::DialogAnswer{true, {path_display(lists / "Contacts.csv")}};
    }
    h.drop({path_display(lists / "Jobs.zip")});
    h.frame();
    EXPECT_FALSE(state.dialog);
    // One file comes from the chooser and one from the drop. Taking the answer also removes the
    // dialog slot, so the chooser counts as closed although its file still waits.
    EXPECT_EQ(state.move.lists.waiting.size(), 2u);
    EXPECT_TRUE(h.shows("2 chosen files are added as soon as the current step has finished."));
    EXPECT_FALSE(next_button()->enabled);

    // The task ends: the files waiting are added.
    state.busy.reset();
    // This first frame without a task starts adding the waiting files, which makes the page busy
    // again; the next line waits for that new task.
    h.frame();
    ASSERT_TRUE(h.run_until([&] { return !state.busy; }));
    h.frame();
    ASSERT_FALSE(state.page_message) << *state.page_message;
    EXPECT_TRUE(state.move.lists.waiting.empty());
    EXPECT_TRUE(h.find("Contacts"));
    EXPECT_TRUE(h.find("Jobs"));
    EXPECT_TRUE(next_button()->enabled);
}

// The shiftover is made, then no upload and no read of it gets an answer until the user stops
// waiting: its id is kept, so that the next add goes to it instead of making a second draft.
TEST(ListsStep, AShiftoverMadeByAFailedAddIsKept) {
    Sandbox sandbox;
    const fs::path lists = sandbox.root() / "lists";
    shiftover::testing::make_demo(sandbox.root() / "drive", lists, 20);
    // The path ends in a slash, so requests below a single shiftover get the 503, while making
    // one, or listing them at the path without the slash, still gets through.
    DemoServer server(sandbox.root() / "server", {"--faults", "error=503:1,only=/api/admin/shiftover/"});
    AppState state = construct_with({});
    state.env.steps = shiftover::testing::StepWaits(0).time();
    PageHarness h(state);
    ASSERT_TRUE(h.connect(server.address, server.code));
    ASSERT_EQ(state.step, Step::Lists) << state.page_message.value_or("");
    h.drop({path_display(lists / "Accounts.xlsx")});
    // A request that fails in this way is tried again, so the add does not end by itself; it has
    // to be stopped as a user would do it.
    ASSERT_TRUE(h.stop_waiting());
    ASSERT_TRUE(state.page_message);
    EXPECT_EQ(state.page_message->rfind("Accounts.xlsx: ", 0), 0u) << *state.page_message;
    ASSERT_TRUE(state.move.shiftover_id) << "the new shiftover is not lost";
    const auto id = *state.move.shiftover_id;
    h.drop({path_display(lists / "Contacts.csv")});
    ASSERT_TRUE(h.stop_waiting());
    EXPECT_EQ(state.move.shiftover_id, id);

    // The server lists one shiftover: no second draft was made.
    api::Connection direct = *state.connect.connection;
    // The question goes straight to the server over a copy of the page's connection, so the count
    // does not rest on the state being tested.
    const auto listed = api::get(direct, "/api/admin/shiftover");
    // An error has to be ruled out first, since std::get on the next line would throw if the
    // result held one instead of JSON.
    ASSERT_FALSE(api::error_of(listed));
    EXPECT_EQ(std::get<nlohmann::json>(listed)["sessions"].size(), 1u);
}
