// The move driven through its core alone, without a window: what the window and the bench both
// drive. One document from the lists to the report against the substitute server, "Connect
// again" letting the whole move go at once, the run's end starting the check, and the time
// left fed by the core's tick.
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "api/report.h"
#include "api/report_file.h"
#include "move/check_import.h"
#include "move/connect.h"
#include "move/core.h"
#include "move/drive_step.h"
#include "move/finish.h"
#include "move/lists.h"
#include "move/sending.h"
#include "net/http.h"
#include "platform/path_text.h"
#include "support/environment.h"
#include "support/sandbox.h"
#include "support/server.h"
#include "support/step_waits.h"

using namespace shiftover;
using namespace shiftover::app;
namespace fs = std::filesystem;

namespace {

// Ticks the core until `done` holds (polled, with a generous upper limit).
bool tick_until(AppState& state, const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        tick(state);
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string message_of(const AppState& state) { return state.page_message.value_or(""); }

// A connection whose every request fails as an unplugged cable does.
class NoNetwork : public net::HttpClient {
public:
    net::HttpOutcome perform(const net::HttpRequest&) const override { return {std::nullopt, "cable unplugged"}; }
};

std::shared_ptr<const api::Connection> offline_connection() {
    auto c = std::make_shared<api::Connection>();
    c->address = "https://zarvo.example.com";
    c->key = "key";
    c->client = std::make_shared<NoNetwork>();
    return c;
}

}  // namespace

TEST(MoveCore, OneDocumentIsFollowedFromTheListingToTheReport) {
    shiftover::testing::Sandbox sandbox;
    const fs::path drive = sandbox.root() / "TaxDome Drive";
    const fs::path data = sandbox.root() / "data";
    const fs::path accounts = sandbox.root() / "Accounts.csv";
    shiftover::testing::write_file(drive / "Acme Ltd" / "Private" / "Tax return 2023.pdf", "%PDF-1.4 one document");
    shiftover::testing::write_file(accounts, "Account name,Email\nAcme Ltd,office@acme.example.com\n");
    shiftover::testing::ServerProcess server(data, {"--demo"});
    const shiftover::testing::ScopedEnv profile("USERPROFILE", platform::path_display(sandbox.root()));

    AppState state = construct_with({{"TaxDome Drive", drive}});
    state.connect.address_text = server.address;
    state.connect.code_text = server.code;
    connect_pressed(state);
    ASSERT_TRUE(tick_until(state, [&] { return !state.busy; }));
    ASSERT_EQ(state.step, Step::Lists) << message_of(state);

    add_lists(state, {platform::path_display(accounts)});
    ASSERT_TRUE(tick_until(state, [&] { return !state.busy; }));
    ASSERT_TRUE(can_leave_lists(state)) << message_of(state);
    leave_lists(state);
    ASSERT_EQ(state.step, Step::Drive);

    list_pressed(state);
    ASSERT_TRUE(tick_until(state, [&] { return !state.busy; }));
    ASSERT_TRUE(state.move.drive.listing) << message_of(state);
    ASSERT_EQ(state.move.drive.listing->listing.files.size(), 1u);
    const std::string document = state.move.drive.listing->listing.files.front().path;

    leave_drive(state);
    ASSERT_EQ(state.step, Step::CheckImport);
    ASSERT_TRUE(tick_until(state, [&] { return !state.busy; }));
    ASSERT_TRUE(state.move.import.preview) << message_of(state);
    ask_to_import(state);
    ASSERT_TRUE(state.move.import.confirming);
    import_confirmed(state);

    // The import's outcome starts the run; the run's end starts the check; its answer shows
    // the last step. Nothing but the core's tick drives them.
    ASSERT_TRUE(tick_until(state, [&] { return state.step == Step::Finish && !state.busy; })) << message_of(state);
    ASSERT_TRUE(state.move.check.answer) << message_of(state);
    const api::CheckAnswer& answer = *state.move.check.answer;
    EXPECT_EQ(answer.here, 1);
    EXPECT_EQ(answer.missing_count, 0);
    EXPECT_EQ(state.run.progress->sent.load(), 1u);
    EXPECT_EQ(shiftover::testing::held_by_server(data).documents.count(document), 1u);

    save_report(state);
    ASSERT_TRUE(tick_until(state, [&] { return !state.busy; }));
    ASSERT_TRUE(state.move.check.report_saved_to) << message_of(state);
    std::ifstream report(platform::path_from_utf8(*state.move.check.report_saved_to), std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find(document + "," + std::string(api::result_words(api::FileState::sent))), std::string::npos)
        << written;

    ASSERT_TRUE(can_finish(state));
    finish(state);
    ASSERT_TRUE(tick_until(state, [&] { return !state.busy; }));
    EXPECT_TRUE(state.move.check.finish_answer) << message_of(state);
}

// Whatever the move knew, step by step, "Connect again" lets it go at once; the address, the
// connection, the drive's folder and the upload speed stay.
TEST(MoveCore, ConnectAgainLetsEveryStepOfTheMoveGo) {
    AppState state = construct_with({{"TaxDome Drive", "/mnt/z"}});
    auto connection = std::make_shared<api::Connection>();
    connection->address = "https://zarvo.example.com";
    state.connect.connection = connection;
    state.connect.address_text = "https://zarvo.example.com";
    state.connect.code_text = "ABCD-EFGH-JKLM-NPQR";
    state.step = Step::Finish;
    state.move.shiftover_id = 5;
    state.move.pending_shiftover = api::ShiftoverSummary{.id = 5};
    state.move.continuing = true;
    state.move.lists.files = {api::ListFile{.id = 1}};
    state.move.lists.waiting = {"Contacts.csv"};
    auto listing = std::make_shared<drive::ListingResult>();
    listing->listing.files.push_back({"Acme/a.pdf", 3, 0});
    state.move.drive.listing = listing;
    state.move.drive.generation = 4;
    state.move.import.preview = api::Preview{};
    state.move.import.confirming = true;
    state.move.check.answer = api::CheckAnswer{.here = 1};
    state.move.check.missing_lines = {"Acme/b.pdf"};
    state.move.check.finish_answer = api::FinishAnswer{};
    state.move.check.accept_refused = true;
    state.move.check.report_saved_to = "/home/ann/Documents/report.csv";
    state.page_message = "ZARVO refused this request.";
    state.key_refused = true;

    connect_again(state);

    EXPECT_EQ(state.step, Step::Connect);
    EXPECT_EQ(state.page_message, "ZARVO refused this request.") << "the refusal stays in view";
    EXPECT_FALSE(state.key_refused);
    EXPECT_EQ(state.connect.code_text, "");
    EXPECT_EQ(state.connect.address_text, "https://zarvo.example.com");
    EXPECT_EQ(state.connect.connection, connection);
    EXPECT_EQ(state.drive.text, "/mnt/z");
    const MoveSteps fresh;
    EXPECT_FALSE(state.move.shiftover_id);
    EXPECT_FALSE(state.move.pending_shiftover);
    EXPECT_FALSE(state.move.continuing);
    EXPECT_TRUE(state.move.lists.files.empty());
    EXPECT_TRUE(state.move.lists.waiting.empty()) << "files chosen for the old move are not added to a new one";
    EXPECT_FALSE(state.move.drive.listing);
    EXPECT_EQ(state.move.drive.generation, fresh.drive.generation);
    EXPECT_FALSE(state.move.import.preview);
    EXPECT_FALSE(state.move.import.confirming);
    EXPECT_FALSE(state.move.check.answer);
    EXPECT_TRUE(state.move.check.missing_lines.empty());
    EXPECT_FALSE(state.move.check.finish_answer);
    EXPECT_FALSE(state.move.check.accept_refused);
    EXPECT_FALSE(state.move.check.report_saved_to) << "a report of the old move is not shown for the new one";
}

// The run's end is an outcome of the core's tick, and the check it asks for an effect the core
// carries out: on the Move step only, once every file was handled and nothing stands in the way.
TEST(MoveCore, TheRunsEndStartsTheCheckAsAnEffect) {
    struct Case {
        const char* name;
        std::function<void(AppState&)> set;
        bool check_starts;
    };
    const Case cases[] = {
        {"every file handled", [](AppState&) {}, true},
        {"not on the Move step", [](AppState& s) { s.step = Step::Drive; }, false},
        {"files not handled (paused)", [](AppState& s) { s.run.progress->done = 2; }, false},
        {"still running", [](AppState& s) { s.run.progress->running = true; }, false},
        {"a message in view", [](AppState& s) { s.page_message = "An earlier failure."; }, false},
        {"a failure stopped the run", [](AppState& s) { s.run.progress->fatal = "ZARVO refused this request."; },
         false},
        {"already checked", [](AppState& s) { s.move.check.answer = api::CheckAnswer{.here = 3}; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = construct_with({});
        state.step = Step::Move;
        state.connect.connection = offline_connection();
        state.move.shiftover_id = 8;
        // A wait of the check's request lasts until it is stopped: the check stays in view.
        shiftover::testing::StepWaits waits(0);
        state.env.steps = waits.time();
        state.run.progress->total = 3;
        state.run.progress->done = 3;
        c.set(state);
        std::vector<Effect> seen;
        tick(state, [&](AppState&, Effect effect) { seen.push_back(effect); });
        if (c.check_starts) {
            EXPECT_EQ(seen, std::vector<Effect>{Effect::check});
            ASSERT_TRUE(state.busy);
            EXPECT_EQ(state.busy->text, std::string(api::comparing_busy_text));
        } else {
            EXPECT_TRUE(seen.empty());
        }
        if (state.busy) {
            stop_waiting(state);
            EXPECT_TRUE(tick_until(state, [&] { return !state.busy; }));
            EXPECT_NE(message_of(state).find("cable unplugged"), std::string::npos) << "the check's own failure";
        }
    }
}

// The line of time left is worked out from what the core's tick saw of the run, on the
// environment's clock: no page needs to be drawn for it.
TEST(MoveCore, TheTimeLeftIsFedByTheTick) {
    auto now = MoveClock::time_point() + std::chrono::hours(1000);
    Environment env;
    env.clock = [&now] { return now; };
    AppState state = construct_with({}, env);
    state.step = Step::Move;
    auto& p = *state.run.progress;
    p.total = 1000;
    p.running = true;
    for (int t = 0; t <= 20; ++t) {
        now = MoveClock::time_point() + std::chrono::hours(1000) + std::chrono::seconds(t);
        p.done = static_cast<std::uint64_t>(t);
        p.bytes_sent = static_cast<std::uint64_t>(t) * 4'100'000;
        tick(state);
        if (t == 5) {
            EXPECT_FALSE(state.run.time_left.text()) << "nothing in the first seconds";
        }
    }
    EXPECT_EQ(state.run.time_left.text(), "About 15 minutes left \u00B7 4.1 MB/s");
    p.running = false;  // paused
    tick(state);
    EXPECT_FALSE(state.run.time_left.text());
}
