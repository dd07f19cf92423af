// Reading ahead of the uploads, over TaxDome Drive as a cloud drive: files waiting for their
// download hold no upload place, the drive's transient failures are waited out outside the
// places, a file missing for a moment is looked for again, and a drive whose reads all fail
// ends those files failed while the run ends by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "api/upload_pace.h"
#include "platform/path_text.h"
#include "scenario.h"
#include "slow_drive.h"
#include "support/server.h"

namespace {

namespace api = shiftover::api;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sendtest::Move;
using sendtest::SlowDrive;

// A pace that lets exactly `places` files be in flight at once, on a clock that moves only as
// its takers wait.
std::shared_ptr<api::UploadPace> pace_of(int places, std::shared_ptr<std::atomic<std::int64_t>> clock) {
    api::DelaySettings delay;
    delay.fewest_in_flight = places;
    delay.most_in_flight = places;
    api::PaceEnvironment env;
    env.now = [clock] { return api::UploadClock::time_point(std::chrono::nanoseconds(clock->load())); };
    env.sleep = [clock](std::chrono::nanoseconds wait) { *clock += wait.count(); };
    env.local_time = [] { return api::LocalTime{2, 10, 0}; };
    env.delay = delay;
    return std::make_shared<api::UploadPace>(api::UploadSpeed{api::SpeedMode::full, 20.0, false}, env);
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Each listed file is stored once with its content, and was read once.
void expect_each_stored_once(const Move& move, const SlowDrive& drive) {
    const shiftover::testing::Held held = shiftover::testing::held_by_server(move.data);
    EXPECT_EQ(shiftover::testing::sent_again_after_stored(held), std::vector<std::string>{});
    ASSERT_EQ(held.documents.size(), move.listing->files.size());
    for (const auto& file : move.listing->files) {
        ASSERT_EQ(held.documents.count(file.path), 1u) << file.path;
        EXPECT_EQ(
            held.documents.find(file.path)->second,
            sendtest::sha256_hex(sendtest::read_file(shiftover::drive::resolve_listed_path(move.drive, file.path))));
    }
    for (const auto& [name, reads] : drive.reads()) EXPECT_EQ(reads, 1) << name;
}

TEST(ReadAhead, FilesWaitingForTheirDownloadHoldNoUploadPlace) {
    Move move;
    // Eight files still in the cloud, then four already on this computer, behind them in the queue.
    for (int i = 0; i < 8; ++i)
        sendtest::write_file(
            move.drive / "Alpha" / shiftover::platform::path_from_utf8("cloud " + std::to_string(i) + ".pdf"),
            sendtest::content(i, 3000));
    for (int i = 0; i < 4; ++i)
        sendtest::write_file(
            move.drive / "Alpha" / shiftover::platform::path_from_utf8("there " + std::to_string(i) + ".pdf"),
            sendtest::content(100 + i, 2000));
    move.prepare({"Alpha"});
    SlowDrive drive({[](const std::string& name) { return starts_with(name, "cloud "); }});
    auto env = move.env();
    env.read = drive.reader();
    env.pace = pace_of(2, std::make_shared<std::atomic<std::int64_t>>(0));
    ASSERT_EQ(env.pace->files_in_flight(), 2);
    api::start_sending_run(move.connection, move.id, move.drive, move.listing, move.progress, env);

    // With every download still waiting, the four files that are there go through the two
    // places and are stored.
    ASSERT_TRUE(sendtest::wait_until([&] { return move.progress->sent.load() == 4u; }, 60s));
    ASSERT_TRUE(sendtest::wait_until([&] { return drive.downloading() == 8; }, 60s));
    EXPECT_EQ(move.progress->done.load(), 4u);
    for (const auto& result : move.progress->results_copy())
        EXPECT_TRUE(starts_with(result.path, "Alpha/there ")) << result.path;

    drive.let_downloads_go();
    ASSERT_TRUE(sendtest::wait_until([&] { return !move.progress->running.load(); }, 60s));
    EXPECT_EQ(move.progress->sent.load(), 12u);
    EXPECT_EQ(move.progress->failed.load(), 0u);
    expect_each_stored_once(move, drive);
    EXPECT_EQ(sendtest::files_in(move.copies), 0u);
}

// A sleeper that holds the first wait until the test lets it go, and records every wait.
class HeldFirstWait {
public:
    api::Sleeper sleeper() {
        return [this](std::chrono::seconds wait) {
            std::unique_lock guard(lock_);
            waits_.push_back(wait);
            if (waits_.size() != 1) return;
            changed_.notify_all();
            changed_.wait_for(guard, 2min, [&] { return go_on_; });  // bounded
        };
    }
    bool waiting() {
        std::lock_guard guard(lock_);
        return !waits_.empty() && !go_on_;
    }
    void go_on() {
        {
            std::lock_guard guard(lock_);
            go_on_ = true;
        }
        changed_.notify_all();
    }
    std::vector<std::chrono::seconds> waits() {
        std::lock_guard guard(lock_);
        return waits_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::chrono::seconds> waits_;
    bool go_on_ = false;
};

TEST(ReadAhead, ATransientReadFailureIsWaitedOutOutsideTheUploadPlaces) {
    Move move;
    sendtest::write_file(move.drive / "Alpha/a flaky.pdf", sendtest::content(1, 5000));
    for (int i = 0; i < 5; ++i)
        sendtest::write_file(
            move.drive / "Alpha" / shiftover::platform::path_from_utf8("fine " + std::to_string(i) + ".pdf"),
            sendtest::content(10 + i, 1500));
    move.prepare({"Alpha"});
    SlowDrive::Rules rules;
    rules.fails_once = [](const std::string& name) { return name == "a flaky.pdf"; };
    SlowDrive drive(rules);
    HeldFirstWait sleeper;
    auto env = move.env();
    env.read = drive.reader();
    env.sleep = sleeper.sleeper();
    env.pace = pace_of(1, std::make_shared<std::atomic<std::int64_t>>(0));
    api::start_sending_run(move.connection, move.id, move.drive, move.listing, move.progress, env);

    // While the flaky file waits to be read again, the one upload place carries the others.
    ASSERT_TRUE(sendtest::wait_until([&] { return move.progress->sent.load() == 5u; }, 60s));
    EXPECT_TRUE(sleeper.waiting());
    sleeper.go_on();
    ASSERT_TRUE(sendtest::wait_until([&] { return !move.progress->running.load(); }, 60s));

    EXPECT_EQ(move.progress->sent.load(), 6u);
    EXPECT_EQ(sleeper.waits(), std::vector<std::chrono::seconds>{api::read_waits[0]});
    EXPECT_EQ(drive.reads()["a flaky.pdf"], 2);
    EXPECT_EQ(sendtest::stored_documents(move.data).count("Alpha/a flaky.pdf"), 1u);
    EXPECT_EQ(sendtest::files_in(move.copies), 0u);
}

TEST(ReadAhead, AFileMissingForAMomentIsLookedForAgainAndSent) {
    Move move;
    const std::string later = sendtest::content(5, 4000);
    sendtest::write_file(move.drive / "Alpha/synced.pdf", later);
    move.prepare({"Alpha"});
    // TaxDome's app replaces the file: gone at first, back after two looks.
    fs::rename(move.drive / "Alpha/synced.pdf", move.sandbox / "aside.pdf");
    std::vector<std::chrono::seconds> waits;
    auto env = move.env();
    env.sleep = [&](std::chrono::seconds wait) {
        waits.push_back(wait);
        if (waits.size() == 2) fs::rename(move.sandbox / "aside.pdf", move.drive / "Alpha/synced.pdf");
    };
    sendtest::run_to_end(move.connection, move.id, move.drive, move.listing, move.progress, env);

    EXPECT_EQ(move.progress->sent.load(), 1u);
    EXPECT_EQ(move.progress->gone.load(), 0u);
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{api::missing_waits[0], api::missing_waits[1]}));
    const auto stored = sendtest::stored_documents(move.data);
    ASSERT_EQ(stored.count("Alpha/synced.pdf"), 1u);
    EXPECT_EQ(stored.find("Alpha/synced.pdf")->second, sendtest::sha256_hex(later));
}

TEST(ReadAhead, ADriveWhoseEveryReadFailsEndsItsFilesFailedAndTheRunEnds) {
    Move move;
    move.make_files({"Alpha", "Beta"}, 30, [](std::size_t i) { return 1000 + i; });
    move.prepare({"Alpha", "Beta"});
    SlowDrive::Rules rules;
    rules.downloads = [](const std::string&) { return true; };
    rules.always_fails = [](const std::string&) { return true; };
    SlowDrive drive(rules);
    drive.let_downloads_go();
    auto env = move.env();
    env.read = drive.reader();
    sendtest::run_to_end(move.connection, move.id, move.drive, move.listing, move.progress, env);

    EXPECT_FALSE(move.progress->running.load());
    EXPECT_EQ(move.progress->done.load(), 30u);
    EXPECT_EQ(move.progress->failed.load(), 30u);
    for (const auto& result : move.progress->results_copy())
        EXPECT_EQ(result.why, api::read_failure_note(SlowDrive::eio_text())) << result.path;
    for (const auto& [name, reads] : drive.reads())
        EXPECT_EQ(reads, 1 + static_cast<int>(api::read_waits.size())) << name;
    EXPECT_EQ(move.sleeper.waits().size(), 30u * api::read_waits.size());
    EXPECT_EQ(move.uploads_seen(), 0u);
    EXPECT_TRUE(move.progress->reading_copy().empty());
    EXPECT_EQ(sendtest::files_in(move.copies), 0u);
}

}  // namespace
