// The promise of sending: however often a move is paused or the program is ended, running
// it again until ZARVO reports nothing missing leaves every file on the server exactly
// once, with the content it has on disk.
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/client.h"
#include "api/endpoints.h"
#include "drive/listing.h"
#include "move/core.h"
#include "move/drive_step.h"
#include "move/finish.h"
#include "move/sending.h"
#include "net/reach.h"
#include "platform/path_text.h"
#include "scenario.h"
#include "support/child.h"
#include "support/step_waits.h"

namespace {

namespace api = shiftover::api;
namespace app = shiftover::app;
namespace fs = std::filesystem;
using sendtest::Move;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::vector<std::string> accounts{"Alpha LLC", "Beta & Sons", "Gamma", "Delta Müller", "Epsilon"};

// Mostly small files, some larger than one read piece, a few empty.
std::size_t generated_size(std::size_t i) {
    if (i % 61 == 0) return 0;
    if (i % 37 == 0) return 1'500'000 + i * 7919 % 2'000'000;
    return 200 + i * 104729 % 60'000;
}

void make_drive(Move& move, std::size_t files) {
    move.make_files(accounts, files, generated_size);
    // Same content under two paths: stored once per path, kept once as content.
    sendtest::write_file(move.drive / "Gamma/copy of doc 00002.pdf",
                         sendtest::read_file(move.drive / "Gamma/0000/doc 00002.pdf"));
}

// The server's comparison, asked again while faults get in the way.
api::Json server_report(const Move& move) {
    std::atomic<bool> stop{false};
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto answer = api::with_retries([&] { return api::get(*move.direct, api::endpoints::report(move.id)); }, stop,
                                        [](seconds) {});
        if (!api::error_of(answer)) return std::get<api::Json>(answer);
    }
    ADD_FAILURE() << "no report from the server";
    return api::Json::object();
}

bool nothing_missing(const api::Json& report) {
    return report.value("missingCount", -1) == 0 && report.value("refusedCount", -1) == 0;
}

void expect_every_file_once(const Move& move) {
    // The server stores a repeated upload only once, so what it holds cannot show a client
    // that sends a file again; what arrived can.
    EXPECT_EQ(sendtest::sent_again_after_stored(move.data), std::vector<std::string>{})
        << "a file was sent again after the server had answered \"stored\" for it";
    const auto report = server_report(move);
    EXPECT_EQ(report.value("here", -1), static_cast<int>(move.listing->files.size()));
    EXPECT_EQ(report.value("total", -1), static_cast<int>(move.listing->files.size()));

    const auto stored = sendtest::stored_documents(move.data);
    EXPECT_EQ(stored.size(), move.listing->files.size()) << "nothing was stored twice";
    std::set<std::string> contents;
    for (const auto& file : move.listing->files) {
        ASSERT_EQ(stored.count(file.path), 1u) << file.path;
        const std::string sha = sendtest::sha256_hex(
            sendtest::read_file(shiftover::drive::resolve_listed_path(move.drive, file.path)));
        EXPECT_EQ(stored.find(file.path)->second, sha) << file.path;
        contents.insert(sha);
    }
    EXPECT_EQ(sendtest::stored_blobs(move.data), contents.size()) << "each content is kept once";
}

const std::vector<std::string> faults{"--faults",
                                      "seed=11,error=503:0.05,error=500:0.03,error=429:0.02,error=502:0.02,drop=0.05"};

TEST(Promise, PausedAtRandomMomentsAndStartedAgain) {
    Move move;
    make_drive(move, 250);
    move.prepare(accounts);
    move.restart(faults);

    // The move as the wizard holds it on its Move page: "Pause" and "Continue" are the core's
    // own actions, and the run takes its world from the move's environment.
    app::Environment world;
    const api::SendEnvironment env = move.env();
    world.sleep = env.sleep;
    world.local_time = env.local_time;
    world.run.temp_folder = env.temp_folder;
    world.run.hold_wait = env.hold_wait;
    app::AppState state = app::construct_with({}, world);
    state.run.upload_pace->choose({api::SpeedMode::full, 20.0, false});
    state.step = app::Step::Move;
    state.connect.connection = move.connection;
    state.move.shiftover_id = move.id;
    auto listed = std::make_shared<shiftover::drive::ListingResult>();
    listed->listing = *move.listing;
    state.move.drive.listing = listed;
    state.run.progress = move.progress;

    std::mt19937 random(20261213);
    int runs = 0;
    int cut_short = 0;  // runs paused before every file had an outcome
    bool complete = false;
    while (!complete && runs < 60) {
        ++runs;
        app::send_again(state);
        ASSERT_TRUE(move.progress->running.load()) << "\"Continue\" starts a run";
        // The first runs are paused at a random moment; later ones may finish.
        const bool pause = runs <= 12 || random() % 3 == 0;
        if (pause) {
            // At a random point of the run's progress rather than of time, so that a slow
            // machine and a fast one pause runs alike.
            const std::uint64_t at = random() % move.listing->files.size();
            sendtest::wait_until([&] { return !move.progress->running.load() || move.progress->done.load() >= at; },
                                 seconds(60));
            app::pause_run(state);
        }
        ASSERT_TRUE(sendtest::wait_until([&] { return !move.progress->running.load(); }, seconds(180)));
        cut_short += pause && move.progress->done.load() < move.progress->total.load();
        EXPECT_FALSE(move.progress->fatal_copy());
        EXPECT_LE(move.progress->done.load(), move.progress->total.load());
        complete = move.progress->done.load() == move.progress->total.load() && move.progress->failed.load() == 0 &&
                   nothing_missing(server_report(move));
    }
    ASSERT_TRUE(complete) << "still incomplete after " << runs << " runs";
    EXPECT_GE(cut_short, 5) << "the pauses must really interrupt runs";
    EXPECT_EQ(move.progress->have + move.progress->sent.load(), move.listing->files.size());
    expect_every_file_once(move);
}

// How far a child's run got, as it last said: "running" or "finished", then the outcomes it
// had, the files it had sent and the files of its run.
struct ChildProgress {
    bool finished = false;
    std::uint64_t done = 0, sent = 0, total = 0;
};

std::optional<ChildProgress> progress_said(const std::string& word) {
    std::istringstream in(word);
    std::string state;
    ChildProgress p;
    if (!(in >> state >> p.done >> p.sent >> p.total) || (state != "running" && state != "finished"))
        return std::nullopt;
    p.finished = state == "finished";
    return p;
}

TEST(Promise, ProgramEndedAtRandomMomentsAndRunAgain) {
    Move move;
    make_drive(move, 200);
    move.prepare(accounts);
    move.restart(faults);

    std::mt19937 random(77);
    constexpr int rounds = 10;
    int cut_short = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path channel = move.sandbox.root() /
                                 shiftover::platform::path_from_utf8("child says " + std::to_string(round));
        // Each run is another start of the program, connected with a key of its own: the
        // server's count of bodies sent again follows what each key was asked for, and a run
        // ended while an upload was on the way is answered "stored" after it is gone.
        const std::string key = sendtest::connect(move.server->address, shiftover::testing::issue_code(move.data))->key;
        // The program runs in a process of its own and is ended without warning, at a point of
        // its progress rather than of time (right after it started, or after it sent a few
        // documents, with others on their way), so that a fast machine and a busy one end
        // their runs alike.
        shiftover::testing::ChildTest child("Promise", "SendsUntilEnded",
                                            {{"SHIFTOVER_TEST_ADDRESS", move.direct->address},
                                             {"SHIFTOVER_TEST_KEY", key},
                                             {"SHIFTOVER_TEST_ID", std::to_string(move.id)},
                                             {"SHIFTOVER_TEST_DRIVE", shiftover::platform::path_display(move.drive)},
                                             {"SHIFTOVER_TEST_COPIES", shiftover::platform::path_display(move.copies)},
                                             {"SHIFTOVER_TEST_CHANNEL", shiftover::platform::path_display(channel)}},
                                            channel);
        const std::uint64_t kill_after_sent = random() % 6;
        std::optional<ChildProgress> said;
        const bool reached = sendtest::wait_until(
            [&] {
                if (auto word = child.said(milliseconds(0))) said = progress_said(*word);
                return child.wait(milliseconds(0)).has_value() ||
                       (said && (said->finished || said->sent >= kill_after_sent));
            },
            seconds(180));
        ASSERT_TRUE(reached) << "the child's run made no progress";
        child.kill();
        // Read again once it is gone: a run that finished as it was ended was not cut short.
        if (auto word = child.said(milliseconds(0))) said = progress_said(*word);
        ASSERT_TRUE(said) << "the child said nothing";
        cut_short += !said->finished;
    }
    // Then runs to the end in this process until the server misses nothing.
    bool complete = false;
    for (int runs = 0; !complete && runs < 20; ++runs) {
        move.run();
        complete = move.progress->failed.load() == 0 && nothing_missing(server_report(move));
    }
    ASSERT_TRUE(complete);
    // Each run was ended after a handful of documents, well before its 200 files were done.
    EXPECT_EQ(cut_short, rounds) << "the program must really be ended in the middle";
    expect_every_file_once(move);
}

// The program the test above ends: it continues the move as the wizard does, listing TaxDome
// Drive and putting the listing, then sending, with a connection of its own to the parent's
// server and shiftover, and says how far it got after every outcome.
TEST(Promise, DISABLED_SendsUntilEnded) {
    using shiftover::testing::child_setting;
    const auto channel = shiftover::platform::path_from_utf8(child_setting("SHIFTOVER_TEST_CHANNEL"));
    auto made = shiftover::net::client_for_way(shiftover::net::ReachWay{}, shiftover::net::ClientProfile::Working);
    auto own = std::make_shared<api::Connection>();
    own->address = child_setting("SHIFTOVER_TEST_ADDRESS");
    own->key = child_setting("SHIFTOVER_TEST_KEY");
    own->client = std::get<std::shared_ptr<shiftover::net::HttpClient>>(made);
    const auto drive = shiftover::platform::path_from_utf8(child_setting("SHIFTOVER_TEST_DRIVE"));
    // The move continued as "Continue it" continues an imported one, through the wizard's core:
    // the drive listed and put to ZARVO, whose outcome starts the run. Waits return at once.
    app::Environment world;
    world.sleep = [](seconds) {};
    world.steps = shiftover::testing::StepWaits().time();
    world.run.temp_folder = shiftover::platform::path_from_utf8(child_setting("SHIFTOVER_TEST_COPIES"));
    app::AppState state = app::construct_with({}, world);
    state.run.upload_pace->choose({api::SpeedMode::full, 20.0, false});
    state.connect.connection = own;
    state.move.shiftover_id = std::stoll(child_setting("SHIFTOVER_TEST_ID"));
    state.move.continuing = true;
    state.step = app::Step::Drive;
    app::show_drive_folder(state, drive);
    state.drive.list_anyway = true;
    app::list_pressed(state);
    while (state.busy) {
        std::this_thread::sleep_for(milliseconds(1));
        app::tick(state);
    }
    ASSERT_TRUE(state.run.progress->running.load()) << state.page_message.value_or("the run did not start");
    const auto progress = state.run.progress;
    std::string last;
    for (;;) {
        app::tick(state);
        const bool running = progress->running.load();  // read first: once false, the counts are final
        const std::string word = std::string(running ? "running " : "finished ") +
                                 std::to_string(progress->done.load()) + " " + std::to_string(progress->sent.load()) +
                                 " " + std::to_string(progress->total.load());
        if (word != last) shiftover::testing::child_says(channel, last = word);
        if (!running) break;
        std::this_thread::sleep_for(milliseconds(1));
    }
}

}  // namespace
