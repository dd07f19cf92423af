// Sending runs against the substitute ZARVO server: what the program asks, what it records,
// and what the server ends up holding.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "api/copy_room.h"
#include "api/report_file.h"
#include "drive/copy.h"
#include "platform/disk_space.h"
#include "platform/path_text.h"
#include "scenario.h"

namespace {

namespace api = shiftover::api;
namespace fs = std::filesystem;
using sendtest::Move;
using std::chrono::seconds;

using sendtest::files_in;
using sendtest::files_open_under;

// What reading `path` as a document gives now: the error text the run's note carries.
std::string read_error_of(const fs::path& path, const fs::path& scratch) {
    // The flag stays false, so the copy cannot end as stopped, and the error is the one this path
    // gives at this moment. Tests compare notes with it instead of spelling out the system's text.
    std::atomic<bool> stop{false};
    return shiftover::drive::copy_and_hash(path, scratch, stop).error;
}

// A client that must never be used.
struct CountingClient : shiftover::net::HttpClient {
    mutable std::atomic<int> calls{0};
    shiftover::net::HttpOutcome perform(const shiftover::net::HttpRequest&) const override {
        ++calls;
        return {std::nullopt, "not expected"};
    }
};

// The progress starts with leftovers of an earlier run: a count, an outcome and a pressed pause. A
// run has to clear them all even when it has no file to handle and sends no request.
TEST(Sending, EmptyListSendsNothingAndEnds) {
    sendtest::Sandbox sandbox;
    auto client = std::make_shared<CountingClient>();
    auto connection = std::make_shared<api::Connection>();
    connection->address = "http://127.0.0.1:1";
    connection->client = client;
    auto progress = std::make_shared<api::SendProgress>();
    progress->done = 9;  // left from an earlier run
    api::record_outcome(*progress, api::FileResult{"old", "", "", "", api::FileState::sent});
    progress->stop = true;
    sendtest::RecordingSleeper sleeper;
    sendtest::run_to_end(connection, 1, sandbox.root(), std::make_shared<shiftover::drive::DriveListing>(), progress,
                         {sleeper.sleeper(), sandbox.root() / "copies"});
    EXPECT_EQ(client->calls, 0);
    EXPECT_EQ(progress->total.load(), 0u);
    EXPECT_EQ(progress->done.load(), 0u);
    EXPECT_TRUE(progress->results_copy().empty());
    EXPECT_FALSE(progress->stop.load());
    EXPECT_FALSE(progress->fatal_copy());
}

TEST(Sending, ThousandAndOneFilesThenANoOpRun) {
    Move move;
    move.make_files({"Alpha", "Beta", "Gamma"}, 1001, [](std::size_t i) { return 100 + i % 700; });
    move.prepare({"Alpha", "Beta", "Gamma"});
    ASSERT_EQ(move.listing->files.size(), 1001u);

    move.run();
    EXPECT_EQ(move.checks_seen(false), (std::vector<std::size_t>{500, 500, 1}));
    EXPECT_EQ(move.checks_seen(true).size(), 1001u);
    EXPECT_EQ(move.uploads_seen(), 1001u);
    EXPECT_EQ(move.progress->total.load(), 1001u);
    EXPECT_EQ(move.progress->done.load(), 1001u);
    EXPECT_EQ(move.progress->sent.load(), 1001u);
    EXPECT_EQ(move.progress->results_copy().size(), 1001u);
    std::uint64_t bytes = 0;
    for (const auto& file : move.listing->files) bytes += file.size;
    EXPECT_EQ(move.progress->bytes_sent.load(), bytes);
    const auto results = move.progress->results_copy();
    EXPECT_EQ(results.front().folder.rfind("From TaxDome", 0), 0u) << results.front().folder;
    EXPECT_NE(results.front().client.find("#"), std::string::npos) << results.front().client;
    EXPECT_EQ(files_in(move.copies), 0u) << "every temporary copy is deleted";
    EXPECT_TRUE(move.sleeper.waits().empty());

    const auto stored = sendtest::stored_documents(move.data);
    ASSERT_EQ(stored.size(), 1001u);
    for (const auto& file : move.listing->files) {
        ASSERT_EQ(stored.count(file.path), 1u) << file.path;
        EXPECT_EQ(
            stored.find(file.path)->second,
            sendtest::sha256_hex(sendtest::read_file(shiftover::drive::resolve_listed_path(move.drive, file.path))));
    }

    // The second run decides everything by path and time: with TaxDome Drive gone, any
    // file opened would fail.
    fs::rename(move.drive, move.sandbox.root() / "gone");
    move.recorder->clear();
    move.run();
    EXPECT_EQ(move.checks_seen(false), (std::vector<std::size_t>{500, 500, 1}));
    EXPECT_EQ(move.recorder->seen().size(), 3u);
    EXPECT_EQ(move.progress->have.load(), 1001u);
    EXPECT_EQ(move.progress->done.load(), 1001u);
    EXPECT_EQ(move.progress->total.load(), 1001u);
    EXPECT_EQ(move.progress->sent.load(), 0u);
    EXPECT_EQ(move.progress->bytes_sent.load(), 0u);
    EXPECT_EQ(move.progress->results_copy().size(), 1001u) << "results hold only this run";
    EXPECT_EQ(sendtest::stored_documents(move.data).size(), 1001u);
}

TEST(Sending, AServerAwayIsWaitedOutAndNoFileFailsForIt) {
    Move move;
    move.make_files({"Alpha"}, 2, [](std::size_t) { return 1000; });
    move.prepare({"Alpha"});

    // 503 says the server is away for now: the run holds, however often, and no file fails.
    move.restart({"--faults", "error=503x9," + move.fault_prefix("check")});
    move.run();
    EXPECT_TRUE(move.sleeper.waits().empty()) << "an outage is not one of the request's tries";
    // ZARVO answers the hold's light request at once, but not the run's own: each hold goes on from
    // where the last one was, so a server that is down for the run is not asked every second.
    EXPECT_EQ(move.sleeper.hold_waits(),
              (std::vector<seconds>{seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30),
                                    seconds(30), seconds(30), seconds(30)}));
    EXPECT_EQ(move.progress->failed.load(), 0u);
    EXPECT_EQ(move.progress->sent.load(), 2u);
    EXPECT_EQ(move.progress->done.load(), 2u);
    EXPECT_EQ(move.progress->hold_copy(), std::nullopt) << "the hold's line goes with the hold";
}

TEST(Sending, TheRequestsOwnFailuresAreRetriedOnTheScheduleOthersAreNot) {
    Move move;
    move.make_files({"Alpha"}, 2, [](std::size_t) { return 1000; });
    move.prepare({"Alpha"});

    // 500 is the request's own: tried again on the schedule, then the files fail.
    move.restart({"--faults", "error=500x6," + move.fault_prefix("check")});
    move.run();
    EXPECT_EQ(move.sleeper.waits(),
              (std::vector<seconds>{seconds(2), seconds(5), seconds(15), seconds(30), seconds(60)}));
    EXPECT_EQ(move.checks_seen(false).size(), 6u);
    EXPECT_EQ(move.progress->failed.load(), 2u);
    for (const auto& result : move.progress->results_copy()) {
        EXPECT_EQ(result.state, api::FileState::failed);
        EXPECT_EQ(result.why, "ZARVO is busy (fault 500 on purpose). Try again.");
    }

    // The six faults are spent: the same server now takes everything.
    move.run();
    EXPECT_EQ(move.progress->sent.load(), 2u);

    move.restart({"--faults", "error=501x1," + move.fault_prefix("check")});
    sendtest::RecordingSleeper fresh;
    move.sleeper = fresh;
    move.run();
    EXPECT_TRUE(move.sleeper.waits().empty());
    EXPECT_TRUE(move.sleeper.hold_waits().empty());
    EXPECT_EQ(move.checks_seen(false).size(), 1u);
    EXPECT_EQ(move.progress->failed.load(), 2u);
    EXPECT_EQ(move.progress->results_copy().at(0).why, "ZARVO is busy (fault 501 on purpose). Try again.");
}

// 620 files make a batch of 500 and one of 120. The key is refused on the second, and the run has
// to end there without starting on the file the first batch asked for.
TEST(Sending, AuthorisationFailureOnTheSecondBatchEndsTheRun) {
    Move move;
    move.make_files({"Alpha", "Beta"}, 620, [](std::size_t) { return 64; });
    move.prepare({"Alpha", "Beta"});
    move.run();
    ASSERT_EQ(move.progress->sent.load(), 620u);

    // One file of the first batch now looks new: it would be read if a worker started.
    auto changed = *move.listing;
    *changed.files[3].mtime += 5000;
    // The listing is shared as const, so the changed time goes into a copy. Index 3 lies in the
    // first batch, which therefore reports 499 files as there and one to be read.
    move.listing = std::make_shared<shiftover::drive::DriveListing>(changed);

    // The first check is still answered and the key is refused from the next one on.
    move.restart({"--faults", "keyafter=1"});
    move.recorder->clear();
    move.run();
    EXPECT_EQ(move.checks_seen(false), (std::vector<std::size_t>{500, 120}));
    EXPECT_EQ(move.recorder->seen().size(), 2u) << "no file was checked alone, none uploaded";
    EXPECT_EQ(move.progress->have.load(), 499u) << "the first batch keeps its outcomes";
    EXPECT_EQ(move.progress->done.load(), 499u);
    EXPECT_EQ(move.progress->total.load(), 620u);
    // Nobody pressed pause here: the run itself sets the flag when the key is refused, and it
    // stays set after the run's end.
    EXPECT_TRUE(move.progress->stop.load());
    EXPECT_FALSE(move.progress->running.load());
    EXPECT_EQ(move.progress->fatal_copy().value_or(""),
              "ZARVO does not accept this app's key any more. Connect the app again with a new code from Firm "
              "Settings, then Shiftover.");
    EXPECT_TRUE(move.sleeper.waits().empty()) << "401 is not tried again";
}

// Pause pressed at once, before the run's own thread has started: the run still ends
// without checking or sending anything, and the next run starts afresh.
// Holds every request until it is opened (at most a minute): whenever the run's thread gets
// to its first request, before or after the pause, no answer comes before the pause.
class HeldClient : public shiftover::net::HttpClient {
public:
    explicit HeldClient(std::shared_ptr<const shiftover::net::HttpClient> inner) : inner_(std::move(inner)) {}
    shiftover::net::HttpOutcome perform(const shiftover::net::HttpRequest& request) const override {
        {
            std::unique_lock lock(lock_);
            // The condition is tested before sleeping and after each wake-up, so a request that
            // comes after the opening goes straight on. When the minute is over the request goes
            // on as well, so a failing test ends and does not hang.
            opened_.wait_for(lock, seconds(60), [this] { return open_; });
        }
        return inner_->perform(request);
    }
    // The flag changes under the lock, so a waiter that has just found it false cannot miss the
    // notification. The notification comes after the release, so a woken thread finds the lock
    // free.
    void set_open(bool open) const {
        {
            std::lock_guard guard(lock_);
            open_ = open;
        }
        opened_.notify_all();
    }

private:
    std::shared_ptr<const shiftover::net::HttpClient> inner_;
    mutable std::mutex lock_;
    mutable std::condition_variable opened_;
    mutable bool open_ = false;
};

TEST(Sending, PauseRightAfterStartEndsTheRun) {
    Move move;
    shiftover::drive::DriveListing listing;
    for (int i = 1; i <= 3; ++i) {
        const std::string path = "Alpha/file " + std::to_string(i) + ".pdf";
        sendtest::write_file(move.drive / shiftover::platform::path_from_utf8(path), "content " + std::to_string(i));
        listing.files.push_back({path, 9, 1700000000000});
    }
    move.prepare({"Alpha"}, listing);
    const auto held = std::make_shared<HeldClient>(move.recorder);
    auto through = std::make_shared<shiftover::api::Connection>(*move.connection);
    through->client = held;
    for (int attempt = 0; attempt < 20; ++attempt) {
        held->set_open(false);
        api::start_sending_run(through, move.id, move.drive, move.listing, move.progress, move.env());
        api::pause_sending(*move.progress);
        held->set_open(true);
        ASSERT_TRUE(sendtest::wait_until([&] { return !move.progress->running.load(); }, seconds(60)));
        EXPECT_EQ(move.progress->done.load(), 0u) << "attempt " << attempt;
    }
    EXPECT_EQ(move.uploads_seen(), 0u);

    api::start_sending_run(move.connection, move.id, move.drive, move.listing, move.progress, move.env());
    ASSERT_TRUE(sendtest::wait_until([&] { return !move.progress->running.load(); }, seconds(60)));
    EXPECT_EQ(move.progress->sent.load(), 3u) << "the pause of an earlier run does not stop the next";
}

TEST(Sending, PauseWhileEveryWorkerReadsRecordsThemStopped) {
    Move move;
    shiftover::drive::DriveListing listing;
    const std::size_t workers = api::reading_workers;
    for (std::size_t i = 1; i <= workers; ++i) {
        const std::string path = "Alpha/slow " + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".pdf";
        sendtest::write_file(move.drive / shiftover::platform::path_from_utf8(path), std::string(4096, 's'));
        listing.files.push_back({path, 4096, static_cast<std::int64_t>(1700000000000 + i)});
    }
    for (int i = 1; i <= 2; ++i) {
        const std::string path = "Alpha/later " + std::to_string(i) + ".pdf";
        sendtest::write_file(move.drive / shiftover::platform::path_from_utf8(path), "later");
        listing.files.push_back({path, 5, 1700000000000});
    }
    move.prepare({"Alpha"}, listing);

    // Each read waits, as a file still being fetched from the cloud does, until the test
    // lets it go on; it then meets the pause at its next piece.
    std::promise<void> go_on;
    auto env = move.env();
    env.read = [gate = go_on.get_future().share()](const fs::path& source, const fs::path& copy,
                                                   const std::atomic<bool>& stop, std::uint64_t limit) {
        gate.wait_for(std::chrono::minutes(1));  // bounded: nothing waits for ever
        return shiftover::drive::copy_and_hash(source, copy, stop, limit);
    };
    api::start_sending_run(move.connection, move.id, move.drive, move.listing, move.progress, env);
    ASSERT_TRUE(sendtest::wait_until([&] { return move.progress->reading_copy().size() == workers; }, seconds(60)));
    api::pause_sending(*move.progress);
    go_on.set_value();
    ASSERT_TRUE(sendtest::wait_until([&] { return !move.progress->running.load(); }, seconds(60)));

    EXPECT_EQ(move.progress->done.load(), workers);
    EXPECT_EQ(move.progress->failed.load(), workers);
    EXPECT_EQ(move.progress->total.load(), workers + 2);
    for (const auto& result : move.progress->results_copy()) {
        EXPECT_EQ(result.path.rfind("Alpha/slow ", 0), 0u) << result.path;
        EXPECT_EQ(result.why, api::read_failure_note("stopped"));
    }
    EXPECT_TRUE(move.progress->reading_copy().empty());
    EXPECT_EQ(files_open_under(move.drive), 0u) << "stopped reads close their files";
    EXPECT_EQ(files_open_under(move.copies), 0u);
    EXPECT_TRUE(move.sleeper.waits().empty()) << "a stopped read is not tried again";
    EXPECT_EQ(files_in(move.copies), 0u);
    EXPECT_EQ(move.uploads_seen(), 0u);
    EXPECT_TRUE(sendtest::stored_documents(move.data).empty());

    // The report names every listed file once: the two the run did not reach say so.
    const auto saved = api::save_report(*move.progress, move.id,
                                        api::ReportPlaces{move.sandbox.root(), std::nullopt, {}});
    ASSERT_TRUE(std::holds_alternative<api::ReportSaved>(saved));
    const std::string report = sendtest::read_file(std::get<api::ReportSaved>(saved).path);
    const std::string stopped = "\"" + api::read_failure_note("stopped") + "\"";
    std::string expected = "\xEF\xBB\xBF" + std::string(api::report_header) + "\n" +
                           "Alpha/later 1.pdf,Not sent yet,,,\nAlpha/later 2.pdf,Not sent yet,,,\n";
    for (std::size_t i = 1; i <= workers; ++i)
        expected += "Alpha/slow " + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                    ".pdf,Not brought over yet,,," + stopped + "\n";
    EXPECT_EQ(report, expected);
}

// The listing holds the file at 2,000 bytes, and 2,500 others are there when the run reads it.
// What is on the disk is sent, counted and hashed, and the outcome is sent with a note, not a
// failure.
TEST(Sending, FileChangedAfterListingCarriesTheChangeNote) {
    Move move;
    sendtest::write_file(move.drive / "Alpha/ledger.xlsx", std::string(2000, 'a'));
    move.prepare({"Alpha"});
    const std::string now = sendtest::content(7, 2500);
    sendtest::write_file(move.drive / "Alpha/ledger.xlsx", now);

    move.run();
    ASSERT_EQ(move.progress->results_copy().size(), 1u);
    const auto result = move.progress->results_copy().front();
    EXPECT_EQ(result.state, api::FileState::sent);
    EXPECT_EQ(result.why, "It changed while it was being read; the version that arrived was stored.");
    EXPECT_EQ(result.folder, "From TaxDome");
    EXPECT_EQ(move.progress->bytes_sent.load(), 2500u);
    const auto stored = sendtest::stored_documents(move.data);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin()->second, sendtest::sha256_hex(now));
}

TEST(Sending, FilesNoLongerThereAreLookedForBrieflyNoDocumentsNotAtAllAndADriveThatIsAwayLonger) {
    Move move;
    for (const char* name : {"gone.pdf", "renamed.pdf", "folder now.pdf", "fine.pdf"})
        sendtest::write_file(move.drive / "Alpha" / name, std::string("content of ") + name);
    move.prepare({"Alpha"});
    // Since the listing: deleted, renamed, replaced by a folder.
    fs::remove(move.drive / "Alpha/gone.pdf");
    fs::rename(move.drive / "Alpha/renamed.pdf", move.drive / "Alpha/renamed later.pdf");
    fs::remove(move.drive / "Alpha/folder now.pdf");
    fs::create_directory(move.drive / "Alpha/folder now.pdf");

    move.run();
    EXPECT_EQ(move.progress->sent.load(), 1u);
    EXPECT_EQ(move.progress->gone.load(), 2u);
    EXPECT_EQ(move.progress->failed.load(), 1u);
    EXPECT_EQ(move.progress->done.load(), 4u);
    for (const auto& result : move.progress->results_copy()) {
        SCOPED_TRACE(result.path);
        if (result.path == "Alpha/gone.pdf" || result.path == "Alpha/renamed.pdf") {
            EXPECT_EQ(result.state, api::FileState::gone);
            EXPECT_EQ(result.why, api::gone_note);
        } else if (result.path == "Alpha/folder now.pdf") {
            EXPECT_EQ(result.state, api::FileState::failed);
            EXPECT_EQ(result.why, api::not_regular_note);
        } else {
            EXPECT_EQ(result.state, api::FileState::sent);
        }
    }
    // Each missing file is looked for again a few times, briefly, as TaxDome's app may be
    // putting a new version in its place; what is no document is not waited on.
    std::vector<seconds> looks;
    for (int missing = 0; missing < 2; ++missing)
        looks.insert(looks.end(), api::missing_waits.begin(), api::missing_waits.end());
    auto waited = move.sleeper.waits();
    std::sort(waited.begin(), waited.end());
    std::sort(looks.begin(), looks.end());
    EXPECT_EQ(waited, looks);
    EXPECT_EQ(files_in(move.copies), 0u);
    EXPECT_EQ(files_open_under(move.drive), 0u);

    // TaxDome Drive itself away (a drive unplugged, its app signed out): the files may come
    // back, so each is tried again before it is noted, with the system's text.
    fs::rename(move.drive, move.sandbox / "away");
    move.run();
    EXPECT_EQ(move.progress->gone.load(), 0u);
    EXPECT_EQ(move.progress->failed.load(), 3u);
    for (const auto& result : move.progress->results_copy()) {
        if (result.state != api::FileState::failed) continue;
        const std::string error = read_error_of(move.drive / shiftover::platform::path_from_utf8(result.path),
                                                move.sandbox / "probe");
        EXPECT_FALSE(error.empty()) << result.path;
        EXPECT_EQ(result.why, api::read_failure_note(error)) << result.path;
    }
    auto waits = move.sleeper.waits();
    waits.erase(waits.begin(), waits.begin() + static_cast<std::ptrdiff_t>(looks.size()));  // those of the first run
    EXPECT_EQ(waits.size(), 3u * 3u);
    EXPECT_EQ(std::count(waits.begin(), waits.end(), seconds(30)), 3);
}

// A disk of figures the test sets, for the folder of the copies.
struct ShownDisk {
    // Shared with the meters handed out, so a figure stored later is seen by a run already under
    // way. The size is copied when meter() is called and has to be set before that.
    std::shared_ptr<std::atomic<std::uint64_t>> free = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t size = 1'000'000;  // keeps 100,000 bytes free
    api::DiskMeter meter() const {
        return [free = free, size = size](const fs::path&) {
            return std::optional<shiftover::platform::DiskSpace>({free->load(), size, 1});
        };
    }
};

TEST(Sending, ARunWaitsForRoomOnTheDiskAndGoesOnByItself) {
    Move move;
    move.make_files({"Alpha"}, 3, [](std::size_t) { return 1000; });
    move.prepare({"Alpha"});
    ShownDisk disk;
    disk.free->store(50'000);  // other programs ate into the reserve
    auto env = move.env();
    env.disk = disk.meter();
    constexpr std::size_t freed_at = 45;  // the sleep after which the user freed some space
    std::vector<std::optional<std::string>> lines;
    env.sleep = [&, record = move.sleeper.sleeper()](seconds wait) {
        record(wait);
        lines.push_back(move.progress->room_wait_copy());  // only the waiting worker sleeps
        if (lines.size() == freed_at) disk.free->store(1'000'000);
    };
    sendtest::run_to_end(move.connection, move.id, move.drive, move.listing, move.progress, env);

    EXPECT_EQ(move.progress->sent.load(), 3u);
    EXPECT_EQ(move.sleeper.waits(), std::vector<seconds>(60, seconds(1))) << "the disk is looked at every 30 s";
    const std::string line = api::room_wait_line(shiftover::platform::disk_name(move.copies), 50'000, 101'001);
    ASSERT_EQ(lines.size(), 60u);
    // Until the space was freed the line says why the run waits. After it, a worker that
    // was not the one asleep may find the room first and go on at any moment of the
    // sleeper's wait: from then on the line is gone, and it never comes back.
    for (std::size_t i = 0; i < freed_at; ++i) EXPECT_EQ(lines[i], line) << "sleep " << i + 1;
    bool gone = false;
    for (std::size_t i = freed_at; i < lines.size(); ++i) {
        gone = gone || !lines[i];
        if (gone)
            EXPECT_FALSE(lines[i]) << "sleep " << i + 1 << ": the line came back";
        else
            EXPECT_EQ(lines[i], line) << "sleep " << i + 1;
    }
    EXPECT_FALSE(move.progress->room_wait_copy()) << "the line goes when the run goes on";
    EXPECT_EQ(files_in(move.copies), 0u);
}

// The disk shows 0 bytes free throughout, so only the pause can end the wait. It comes during the
// fifth sleep and no sixth follows; the waiting files get no outcome.
TEST(Sending, PauseWhileTheRunWaitsForRoomEndsIt) {
    Move move;
    move.make_files({"Alpha"}, 2, [](std::size_t) { return 1000; });
    move.prepare({"Alpha"});
    ShownDisk disk;
    auto env = move.env();
    env.disk = disk.meter();
    std::atomic<int> slept{0};
    env.sleep = [&, record = move.sleeper.sleeper()](seconds wait) {
        record(wait);
        if (++slept == 5) api::pause_sending(*move.progress);
    };
    sendtest::run_to_end(move.connection, move.id, move.drive, move.listing, move.progress, env);

    EXPECT_EQ(move.sleeper.waits().size(), 5u) << "the wait ends within a second of the pause";
    EXPECT_EQ(move.progress->done.load(), 0u);
    EXPECT_EQ(move.uploads_seen(), 0u);
    EXPECT_FALSE(move.progress->room_wait_copy());
    EXPECT_EQ(files_in(move.copies), 0u);
}

// A copy that fails on this computer's disk is never blamed on TaxDome Drive; what it wrote
// is gone before anything else happens.
TEST(Sending, ACopyThatFailsOnTheDiskNamesTheDisk) {
    struct Case {
        const char* proves;
        bool disk_full;
        bool figures;  // the disk says how much room it has
        api::FileState state;
        std::size_t waits;
    };
    // What happens after a failed copy depends on two things: whether the disk was full, and
    // whether its free space can be read. Only a full disk with figures can be waited on, and here
    // they show room at once, so the file goes without a sleep.
    const std::vector<Case> cases{
        {"full, with figures: the file waits for room and goes", true, true, api::FileState::sent, 0},
        {"full, no figures: noted at once", true, false, api::FileState::failed, 0},
        {"another failure to write: tried again, then noted", false, true, api::FileState::failed, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proves);
        Move move;
        sendtest::write_file(move.drive / "Alpha/scan.pdf", "the scan");
        move.prepare({"Alpha"});
        ShownDisk disk;
        disk.free->store(1'000'000);
        auto env = move.env();
        // The other meter answers with no figures, as for a disk whose free space cannot be read.
        env.disk = c.figures ? disk.meter()
                             : [](const fs::path&) { return std::optional<shiftover::platform::DiskSpace>(); };
        std::vector<bool> partial_left;  // at each attempt, whether the copy of the last one was still there
        env.read = [&](const fs::path& source, const fs::path& copy, const std::atomic<bool>& stop,
                       std::uint64_t limit) {
            // Looked at before anything is written, so a true here would mean that the partial
            // copy of the attempt before was still on the disk. The vector needs no lock, as the
            // run has a single file.
            partial_left.push_back(fs::exists(copy));
            // A full disk fails only the first attempt, and the real copy follows. The other
            // failure repeats each time: one attempt and three more after waits, which gives the
            // three waits of the last case.
            if (partial_left.size() > 1 && c.disk_full)
                return shiftover::drive::copy_and_hash(source, copy, stop, limit);
            sendtest::write_file(copy, "the sc");  // written part way
            shiftover::drive::CopyOutcome failed{std::nullopt, "disk said no", {}};
            // Tells the run that writing the copy failed and not reading the source. The note then
            // names the disk of the copies and does not mention TaxDome Drive.
            failed.side = shiftover::drive::CopySide::copy;
            failed.disk_full = c.disk_full;
            return failed;
        };
        sendtest::run_to_end(move.connection, move.id, move.drive, move.listing, move.progress, env);

        ASSERT_EQ(move.progress->results_copy().size(), 1u);
        const auto result = move.progress->results_copy().front();
        EXPECT_EQ(result.state, c.state);
        const std::string name = shiftover::platform::disk_name(move.copies);
        if (c.state == api::FileState::failed) {
            EXPECT_EQ(result.why, c.disk_full ? api::disk_full_note(name, "disk said no")
                                              : api::copy_failure_note(name, "disk said no"));
            EXPECT_EQ(result.why.find("TaxDome Drive"), std::string::npos);
        }
        for (const bool left : partial_left) EXPECT_FALSE(left);
        EXPECT_EQ(move.sleeper.waits().size(), c.waits);
        EXPECT_EQ(files_in(move.copies), 0u);
    }
}

// A document that grew since the listing is given the room of its new size; one that grows
// while it is copied is dropped at its room's end and copied again with the room it now needs.
TEST(Sending, DocumentsThatGrowGetTheRoomOfTheirNewSize) {
    Move move;
    sendtest::write_file(move.drive / "Alpha/before.pdf", std::string(1000, 'b'));
    sendtest::write_file(move.drive / "Alpha/during.pdf", std::string(1000, 'd'));
    move.prepare({"Alpha"});
    const std::string before = sendtest::content(1, 3000);
    // Replaced after the listing but before the run: the listing says 1,000 bytes, and the first
    // read already gets a limit of 3,000.
    sendtest::write_file(move.drive / "Alpha/before.pdf", before);
    const std::string during = sendtest::content(2, 2 * 1024 * 1024 + 5);

    ShownDisk disk;
    // Large enough that neither file has to wait for room. It is set before meter() below, which
    // copies the size.
    disk.size = 100'000'000;
    disk.free->store(100'000'000);
    auto env = move.env();
    env.disk = disk.meter();
    // Two workers may be in the read hook at once, so the map is filled under a lock. It is read
    // without one after the run has ended.
    std::mutex lock;
    std::map<std::string, std::vector<std::uint64_t>> limits;
    env.read = [&](const fs::path& source, const fs::path& copy, const std::atomic<bool>& stop, std::uint64_t limit) {
        {
            std::lock_guard held(lock);
            auto& seen = limits[shiftover::platform::file_name_text(source)];
            seen.push_back(limit);
            // The file grows after its limit was set: the first read gets 1,000 and stops there,
            // the second gets 2,097,157, the full new size. Writing only on the first call keeps
            // the file still during the second.
            if (seen.size() == 1 && source.filename() == "during.pdf") sendtest::write_file(source, during);
        }
        return shiftover::drive::copy_and_hash(source, copy, stop, limit);
    };
    sendtest::run_to_end(move.connection, move.id, move.drive, move.listing, move.progress, env);

    EXPECT_EQ(move.progress->sent.load(), 2u);
    EXPECT_EQ(limits["before.pdf"], std::vector<std::uint64_t>{3000});
    EXPECT_EQ(limits["during.pdf"], (std::vector<std::uint64_t>{1000, during.size()}));
    const auto stored = sendtest::stored_documents(move.data);
    ASSERT_EQ(stored.count("Alpha/before.pdf"), 1u);
    EXPECT_EQ(stored.find("Alpha/before.pdf")->second, sendtest::sha256_hex(before));
    ASSERT_EQ(stored.count("Alpha/during.pdf"), 1u);
    EXPECT_EQ(stored.find("Alpha/during.pdf")->second, sendtest::sha256_hex(during));
    EXPECT_TRUE(move.sleeper.waits().empty());
    EXPECT_EQ(files_in(move.copies), 0u);
}

TEST(Sending, UploadWhoseAnswerIsCutIsAskedAboutAndStoredOnce) {
    Move move;
    const std::string bytes = sendtest::content(3, 3 * 1024 * 1024 + 17);
    sendtest::write_file(move.drive / shiftover::platform::path_from_utf8("Alpha/2023/scan ü.pdf"), bytes);
    move.prepare({"Alpha"});
    move.restart({"--faults", "dropx1," + move.fault_prefix("file")});

    move.run();
    EXPECT_EQ(move.uploads_seen(), 1u) << "the body is not sent again blind: the file is asked about first";
    EXPECT_TRUE(move.sleeper.waits().empty());
    EXPECT_EQ(move.sleeper.hold_waits(), (std::vector<seconds>{seconds(1)}));
    ASSERT_EQ(move.progress->done.load(), 1u);
    // The upload was stored before its answer was cut: this run brought it over.
    EXPECT_EQ(move.progress->results_copy().front().state, api::FileState::sent);
    EXPECT_EQ(move.progress->bytes_sent.load(), bytes.size());
    const auto stored = sendtest::stored_documents(move.data);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin()->first, "Alpha/2023/scan ü.pdf");
    EXPECT_EQ(stored.begin()->second, sendtest::sha256_hex(bytes));
    EXPECT_EQ(sendtest::stored_blobs(move.data), 1u);
    EXPECT_EQ(sendtest::sent_again_after_stored(move.data), std::vector<std::string>{}) << "nothing was sent again";
}

}  // namespace

namespace {

// Answers as a server might that fills in less than the substitute server does.
struct ScriptedClient : shiftover::net::HttpClient {
    mutable std::mutex lock;
    mutable std::vector<std::string> urls;
    shiftover::net::HttpOutcome perform(const shiftover::net::HttpRequest& request) const override {
        {
            std::lock_guard guard(lock);
            urls.push_back(request.url);
        }
        if (request.stream) {  // the upload: drained as a server would, answered without a client
            char buffer[4096];
            while (request.stream->read(buffer, sizeof buffer).value_or(0) > 0) {
            }
        }
        api::Json answer;
        if (request.url.find("/app/file?") != std::string::npos) {
            answer = {{"state", "stored"}, {"folder", "From TaxDome"}, {"changed", false}};
        } else {
            const auto body = api::Json::parse(request.body.value_or("{}"));
            const auto& first = body["files"][0];
            if (!first.contains("sha256"))  // the batch: one item of an unknown path, one to read, one odd
                answer = {{"files",
                           {{{"path", "Nobody/else.pdf"}, {"state", "hash"}},
                            {{"path", first["path"]}, {"state", "hash"}},
                            {{"path", "Alpha/odd.pdf"}, {"state", 7}, {"why", "no word"}}}}};
            else
                answer = {
                    {"files",
                     {{{"path", first["path"]}, {"state", "need"}, {"client", "#12"}, {"clientName", "Alpha Ltd"}}}}};
        }
        return {shiftover::net::HttpReply{200, answer.dump()}, {}};
    }
};

// Follows one file through a server that answers oddly: a path nobody asked about is passed over,
// and a state that is a number instead of a word becomes a failure that keeps the server's note.
// The one real file still has to arrive.
TEST(Sending, LenientAnswersAndTheUploadAddress) {
    sendtest::Sandbox sandbox;
    const std::string path = "Alpha/Jahr 2023/Übersicht.pdf";
    sendtest::write_file(shiftover::drive::resolve_listed_path(sandbox / "drive", path), "content");
    auto client = std::make_shared<ScriptedClient>();
    auto connection = std::make_shared<api::Connection>();
    connection->address = "http://zarvo.test";
    connection->client = client;
    auto listing = std::make_shared<shiftover::drive::DriveListing>();
    // 7 is the length of "content"; the same number comes back in the bytes sent and in the
    // upload's address.
    listing->files.push_back({path, 7, 1700000000123});
    auto progress = std::make_shared<api::SendProgress>();
    sendtest::RecordingSleeper sleeper;
    sendtest::run_to_end(connection, 31, sandbox.root() / "drive", listing, progress,
                         {sleeper.sleeper(), sandbox.root() / "copies"});

    const auto results = progress->results_copy();
    ASSERT_EQ(results.size(), 2u) << "the unknown path is dropped without an outcome";
    EXPECT_EQ(results[0].path, "Alpha/odd.pdf");
    EXPECT_EQ(results[0].state, api::FileState::failed);
    EXPECT_EQ(results[0].why, "no word");
    EXPECT_EQ(results[1].path, path);
    EXPECT_EQ(results[1].state, api::FileState::sent);
    // The upload's answer names no client, so the number and the name of the check before it are
    // joined: "#12" and "Alpha Ltd".
    EXPECT_EQ(results[1].client, "#12 Alpha Ltd") << "taken from the single check";
    EXPECT_EQ(progress->bytes_sent.load(), 7u);

    std::lock_guard guard(client->lock);
    // One batch check, one single check and one upload; the odd item and the unknown path cause no
    // request of their own.
    ASSERT_EQ(client->urls.size(), 3u);
    // The path travels as one query value, so its slashes are encoded as %2F, the space as %20 and
    // the Ü as its two UTF-8 bytes, %C3%9C. Size, hash and the listed time follow in this order.
    EXPECT_EQ(client->urls[2],
              "http://zarvo.test/api/admin/shiftover/31/app/file?path=Alpha%2FJahr%202023%2F%C3%9Cbersicht.pdf"
              "&size=7&sha256=" +
                  sendtest::sha256_hex("content") + "&mtime=1700000000123");
}

}  // namespace
