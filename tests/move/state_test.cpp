/*
 * Checks how a task's outcome changes the app's state, and the small functions that answer
 * questions about that state. A table runs each outcome against a fresh AppState: the case
 * prepares the state, apply_outcome changes it, and the case's checks read the result. What is to
 * be started next comes back from apply_outcome as Effects, which the table compares and does not
 * carry out. The later tests cover the sidebar rows, the drive folder and its displayed text, and
 * the values that decide what the Drive page offers.
 */
#include <functional>

#include <gtest/gtest.h>

#include "move/core.h"
#include "move/drive_step.h"
#include "move/state.h"
#include "platform/path_text.h"
#include "support/sandbox.h"
#include "support/system.h"

using namespace shiftover;
using namespace shiftover::app;
using nlohmann::json;

namespace {

// Has an address and a key but no client set, which is enough for cases that need a connection to
// be present.
std::shared_ptr<const api::Connection> some_connection() {
    auto c = std::make_shared<api::Connection>();
    c->address = "https://zarvo.example.com";
    c->key = "k";
    return c;
}

std::shared_ptr<const drive::ListingResult> one_file_listing() {
    auto r = std::make_shared<drive::ListingResult>();
    r->listing.files.push_back({"Acme/a.pdf", 3, 0});
    r->listing.account_folders = 1;
    return r;
}

// outcome is a function, so that the value is built after before has run. effects defaults to
// empty, so a case that lists none demands that nothing be started.
struct OutcomeCase {
    const char* name;
    std::function<void(AppState&)> before;
    std::function<TaskOutcome()> outcome;
    std::function<void(const AppState&)> check;
    Effects effects{};  // what the outcome asks to be started
};

}  // namespace

TEST(ApplyOutcome, EachOutcomeChangesWhatItShould) {
    const OutcomeCase cases[] = {
        {"failed sets the message and nothing else",
         [](AppState& s) {
             s.step = Step::Drive;
             s.drive.text = "D:";
         },
         [] { return outcome::Failed{"It broke."}; },
         [](const AppState& s) {
             EXPECT_EQ(s.page_message, "It broke.");
             EXPECT_EQ(s.step, Step::Drive);
             EXPECT_EQ(s.drive.text, "D:");
         }},
        {"connected without a shiftover to continue goes to the lists", [](AppState& s) { s.page_message = "old"; },
         [] {
             // Shiftover 4 is a draft and not from the app, so there is nothing to offer and the
             // step moves on to the lists.
             return outcome::Connected{some_connection(),
                                       "Firm",
                                       "Ann",
                                       {{.id = 4, .status = api::ShiftoverStatus::draft, .from_app = false}}};
         },
         [](const AppState& s) {
             EXPECT_EQ(s.step, Step::Lists);
             EXPECT_FALSE(s.page_message);
             // ASSERT leaves this lambda only, so a failure here guards the reads below and the
             // table still goes on to its effects check and the next case.
             ASSERT_TRUE(s.connect.connected_as);
             EXPECT_EQ(s.connect.connected_as->first, "Firm");
             EXPECT_EQ(s.connect.connected_as->second, "Ann");
             EXPECT_TRUE(s.connect.connection);
             EXPECT_FALSE(s.move.pending_shiftover);
         }},
        {"connected with an unfinished shiftover from the app stays to offer it", [](AppState&) {},
         [] {
             return outcome::Connected{some_connection(),
                                       "Firm",
                                       "Ann",
                                       {{.id = 9, .status = api::ShiftoverStatus::importing, .from_app = true}}};
         },
         [](const AppState& s) {
             // construct_with starts at Connect and the outcome must not move it: number 9 waits
             // in pending_shiftover to be offered there.
             EXPECT_EQ(s.step, Step::Connect);
             ASSERT_TRUE(s.move.pending_shiftover);
             EXPECT_EQ(s.move.pending_shiftover->id, 9);
         }},
        {"lists changed sets the id and rebuilds the lists",
         [](AppState& s) {
             s.step = Step::Lists;
             s.page_message = "old";
         },
         [] {
             // The three fields are the shiftover's id, its rows and the failure lines; with the
             // last one empty, the old message is cleared.
             return outcome::ListsChanged{42, std::vector<api::ListFile>{{.id = 1, .kind = "clients"}}, {}};
         },
         [](const AppState& s) {
             EXPECT_EQ(s.move.shiftover_id, 42);
             ASSERT_EQ(s.move.lists.files.size(), 1u);
             EXPECT_EQ(s.move.lists.files[0].kind, "clients");
             EXPECT_FALSE(s.page_message);
         }},
        {"lists changed with failures keeps the shiftover and shows the lines",
         [](AppState& s) { s.step = Step::Lists; },
         [] {
             // The inner braces make one default row, so the list has size 1. A failure in one
             // file does not keep the id and rows from being stored.
             return outcome::ListsChanged{7, std::vector<api::ListFile>{{}}, "b.csv: nope"};
         },
         [](const AppState& s) {
             EXPECT_EQ(s.move.shiftover_id, 7);
             EXPECT_EQ(s.move.lists.files.size(), 1u);
             EXPECT_EQ(s.page_message, "b.csv: nope");
         }},
        {"lists failed after the shiftover was made keeps its id, so the next add makes no second one",
         [](AppState& s) {
             s.step = Step::Lists;
             s.move.lists.files = {api::ListFile{.id = 3}};
         },
         [] {
             // nullopt stands for no record and leaves row 3 in place, while the id 11 is stored
             // all the same.
             return outcome::ListsChanged{11, std::nullopt, "a.csv: no reply\nno reply"};
         },
         [](const AppState& s) {
             EXPECT_EQ(s.move.shiftover_id, 11);
             EXPECT_EQ(s.move.lists.files.size(), 1u) << "rows stay as they were without a record";
             EXPECT_EQ(s.page_message, "a.csv: no reply\nno reply");
         }},
        {"a refused key is said, and the next outcome forgets it", [](AppState& s) { s.step = Step::Finish; },
         [] {
             // failed_request goes by the status: 401 sets key_refused beside the message, while
             // the 503 of the next case is a plain failure.
             return outcome::failed_request(api::ApiError{"ZARVO refused this request.", 401});
         },
         [](const AppState& s) {
             EXPECT_TRUE(s.key_refused);
             EXPECT_EQ(s.page_message, "ZARVO refused this request.");
         }},
        {"any other outcome clears a refused key",
         [](AppState& s) {
             // The flag starts as true here, so the check shows it is cleared and not just left
             // unset.
             s.key_refused = true;
             s.page_message = "ZARVO refused this request.";
         },
         [] {
             return outcome::failed_request(api::ApiError{"ZARVO is busy.", 503});
         },
         [](const AppState& s) { EXPECT_FALSE(s.key_refused); }},
        {"the report saved says where",
         [](AppState& s) {
             s.step = Step::Finish;
             s.page_message = "old";
         },
         [] { return outcome::ReportSaved{"/home/ann/Documents/Tallowick Shiftover report 3.csv"}; },
         [](const AppState& s) {
             EXPECT_EQ(s.move.check.report_saved_to, "/home/ann/Documents/Tallowick Shiftover report 3.csv");
             EXPECT_FALSE(s.page_message);
         }},
        {"a record without files empties the lists", [](AppState& s) { s.move.lists.files = {api::ListFile{}}; },
         [] { return outcome::ShiftoverLoaded{}; }, [](const AppState& s) { EXPECT_TRUE(s.move.lists.files.empty()); }},
        {"listing done keeps the step when not continuing",
         [](AppState& s) {
             s.step = Step::Drive;
             s.connect.connection = some_connection();
             s.move.shiftover_id = 3;
         },
         [] { return outcome::ListingDone{one_file_listing()}; },
         [](const AppState& s) {
             EXPECT_EQ(s.step, Step::Drive);
             ASSERT_TRUE(s.move.drive.listing);
             EXPECT_EQ(s.move.drive.listing->listing.files.size(), 1u);
         }},
        {"listing done while continuing asks for the run",
         [](AppState& s) {
             // continuing is the one difference in the state from the case before, and it turns
             // the same listing into a request for Effect::send.
             s.step = Step::Drive;
             s.move.continuing = true;
             s.connect.connection = some_connection();
             s.move.shiftover_id = 3;
         },
         [] { return outcome::ListingDone{one_file_listing()}; },
         [](const AppState& s) {
             EXPECT_EQ(s.step, Step::Drive) << "the run, once started, shows the Move page";
             ASSERT_TRUE(s.move.drive.listing);
         },
         {Effect::send}},
        {"preview ready replaces the preview",
         [](AppState& s) {
             s.step = Step::CheckImport;
             // A default preview lies there first, so the check shows that the outcome's 2 new
             // clients take the place of an older answer.
             s.move.import.preview = api::Preview{};
         },
         [] {
             api::Preview preview;
             preview.counts.new_clients = 2;
             return outcome::PreviewReady{preview};
         },
         [](const AppState& s) {
             ASSERT_TRUE(s.move.import.preview);
             EXPECT_EQ(s.move.import.preview->counts.new_clients, 2);
         }},
        {"imported drops the preview and moves to sending",
         [](AppState& s) {
             s.step = Step::CheckImport;
             // A preview must be there beforehand, or the check that it is dropped would pass
             // without anything being done.
             s.move.import.preview = api::Preview{};
         },
         [] { return outcome::Imported{}; },
         [](const AppState& s) {
             EXPECT_EQ(s.step, Step::Move);
             EXPECT_FALSE(s.move.import.preview);
         },
         {Effect::send}},
        {"the run's end asks for the check and changes nothing else",
         [](AppState& s) { s.step = Step::Move; },
         [] { return outcome::RunEnded{}; },
         [](const AppState& s) { EXPECT_EQ(s.step, Step::Move); },
         {Effect::check}},
        {"report ready shows the last step", [](AppState& s) { s.step = Step::Move; },
         [] {
             return outcome::ReportReady{api::CheckAnswer{.here = 5}, {"A/x.pdf  gone"}};
         },
         [](const AppState& s) {
             EXPECT_EQ(s.step, Step::Finish);
             ASSERT_TRUE(s.move.check.answer);
             EXPECT_EQ(s.move.check.missing_lines, std::vector<std::string>{"A/x.pdf  gone"});
         }},
        {"finished keeps the answer",
         [](AppState& s) {
             s.step = Step::Finish;
             s.page_message = "old";
         },
         [] { return outcome::Finished{api::FinishAnswer{.total = 1}}; },
         [](const AppState& s) {
             ASSERT_TRUE(s.move.check.finish_answer);
             EXPECT_FALSE(s.page_message);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A state per case, so that nothing one outcome leaves behind, such as key_refused,
        // reaches the next.
        AppState state = construct_with({});
        c.before(state);
        const Effects effects = apply_outcome(state, c.outcome());
        c.check(state);
        EXPECT_EQ(effects, c.effects);
    }
}

TEST(StepFlow, SidebarRowsBeforeTheCurrentStepAreDone) {
    // The first argument is the row and the second the current step; steps compare in the order of
    // the flow, and the current one is not yet done.
    EXPECT_EQ(row_look(Step::Connect, Step::Drive), RowLook::done);
    EXPECT_EQ(row_look(Step::Lists, Step::Drive), RowLook::done);
    EXPECT_EQ(row_look(Step::Drive, Step::Drive), RowLook::current);
    EXPECT_EQ(row_look(Step::Finish, Step::Drive), RowLook::later);
}

TEST(StepFlow, ConstructPreselectsTheFirstCandidate) {
    AppState none = construct_with({});
    EXPECT_EQ(none.drive.text, "");
    AppState found = construct_with({{"TaxDome Drive (Z:)", "/mnt/z"}, {"other", "/x"}});
    // Each candidate is a label and a path, and the path of the first goes into drive.text; with
    // no candidates the text is empty.
    EXPECT_EQ(found.drive.text, "/mnt/z");
    EXPECT_EQ(found.step, Step::Connect);
}

// A folder the program found keeps the name the system knows it by while the page shows
// it, even when that name is no valid text and shows with U+FFFD; text the user typed
// is read as a path.
TEST(StepFlow, FolderFoundKeepsItsOwnNameWhileItIsShown) {
    shiftover::testing::Sandbox box;
    const auto odd = box.root() / shiftover::testing::name_that_is_not_text() / "TaxDome Drive";
    AppState state = construct_with({{"A copy in OneDrive", odd}});
    // The display text has lost the real name, so drive_folder_path cannot get odd back from it
    // and must use the path kept beside it.
    EXPECT_EQ(state.drive.text, shiftover::platform::path_display(odd));
    // These bytes are U+FFFD in UTF-8; without them the name might convert back by itself and the
    // next check would prove little.
    EXPECT_NE(state.drive.text.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(drive_folder_path(state), odd);
    state.drive.text = "  " + state.drive.text + "\t";
    EXPECT_EQ(drive_folder_path(state), odd) << "white space around it is not part of it";

    // This text differs from the one shown for odd, so the kept path no longer applies and the
    // text is read as typed.
    state.drive.text = shiftover::platform::path_display(box.root());
    EXPECT_EQ(drive_folder_path(state), box.root());
    // show_drive_folder has to replace the text and the kept path together; from the text alone,
    // Inner would be looked for under the damaged name.
    show_drive_folder(state, odd / "Inner");
    EXPECT_EQ(drive_folder_path(state), odd / "Inner");
}

// Which task runs, and what the Drive page offers, are values: a text that reads like the
// listing's busy text, or a message with the check box's words, decides nothing.
TEST(StepFlow, TheDrivePageKnowsItsTaskAndItsOfferByValues) {
    AppState state = construct_with({});
    // The listing's own text goes with TaskKind::other, and below another text goes with
    // TaskKind::listing: the kind alone decides.
    state.busy = BusyTask{std::string(listing_busy_text), std::make_shared<OutcomeSlot>(), TaskKind::other};
    EXPECT_FALSE(listing_running(state));
    state.busy = BusyTask{"Working out what the import will do…", std::make_shared<OutcomeSlot>(), TaskKind::listing};
    EXPECT_TRUE(listing_running(state));
    state.busy.reset();

    state.page_message = "If you are sure, tick \"List it anyway\" and try again.";
    EXPECT_FALSE(offers_list_anyway(state));
    state.drive.list_anyway_offered = true;
    EXPECT_TRUE(offers_list_anyway(state));
    state.busy = BusyTask{"", std::make_shared<OutcomeSlot>(), TaskKind::listing};
    EXPECT_FALSE(offers_list_anyway(state)) << "not while the listing runs";
    // The task is cleared first, so the false below comes from apply_outcome withdrawing the offer
    // and not from a listing still running.
    state.busy.reset();
    apply_outcome(state, outcome::Failed{"Another failure."});
    EXPECT_FALSE(offers_list_anyway(state)) << "a task's outcome takes the message's place";
}
