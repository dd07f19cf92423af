// Sending runs that keep an upload pace, against the substitute ZARVO server: the limit holds
// for the bodies of every file in flight, the number of files in flight follows the pace, a
// server that refuses too many lowers it, a pause ends uploads waiting on the limit, and
// every file is still sent once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "api/client.h"
#include "api/upload_pace.h"
#include "drive/copy.h"
#include "scenario.h"
#include "support/server.h"

namespace {

namespace api = shiftover::api;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sendtest::Move;

// The pace's steady clock: it moves only as takers wait (or as the test moves it), so a
// limit is kept in time that passes at once.
struct PaceClock {
    std::atomic<std::int64_t> nanoseconds{0};
    api::UploadClock::time_point now() const {
        return api::UploadClock::time_point(std::chrono::nanoseconds(nanoseconds.load()));
    }
    api::PaceEnvironment environment(api::DelaySettings delay = {}) {
        api::PaceEnvironment env;
        env.now = [this] { return now(); };
        env.sleep = [this](std::chrono::nanoseconds wait) { nanoseconds += wait.count(); };
        env.local_time = [] { return api::LocalTime{2, 10, 0}; };  // a Tuesday morning: office hours
        env.delay = delay;
        return env;
    }
};

// Every listed file arrived exactly once, and the server holds each with its content.
void expect_each_sent_once(const Move& move) {
    const shiftover::testing::Held held = shiftover::testing::held_by_server(move.data);
    EXPECT_EQ(shiftover::testing::sent_again_after_stored(held), std::vector<std::string>{});
    ASSERT_EQ(held.uploads.size(), move.listing->files.size());
    for (const auto& uploaded : held.uploads) EXPECT_EQ(uploaded.uploads, 1) << uploaded.path;
    ASSERT_EQ(held.documents.size(), move.listing->files.size());
    for (const auto& file : move.listing->files) {
        ASSERT_EQ(held.documents.count(file.path), 1u) << file.path;
        EXPECT_EQ(
            held.documents.find(file.path)->second,
            sendtest::sha256_hex(sendtest::read_file(shiftover::drive::resolve_listed_path(move.drive, file.path))));
    }
    EXPECT_EQ(move.progress->sent.load(), move.listing->files.size());
    EXPECT_EQ(move.progress->done.load(), move.listing->files.size());
    EXPECT_EQ(move.progress->failed.load(), 0u);
}

TEST(PacedSending, EveryFileIsSentOnceAtEachSpeedAndAFixedLimitHolds) {
    const struct {
        const char* what;
        api::UploadSpeed speed;
    } cases[] = {
        {"at most 0.5 Mbit/s", {api::SpeedMode::at_most, 0.5, false}},
        {"automatic", {api::SpeedMode::automatic, 20.0, false}},
        {"full speed", {api::SpeedMode::full, 20.0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Move move;
        move.make_files({"Alpha", "Beta"}, 40, [](std::size_t i) { return 6000 + 97 * i; });
        move.prepare({"Alpha", "Beta"});
        PaceClock clock;
        auto pace = std::make_shared<api::UploadPace>(c.speed, clock.environment());
        auto env = move.env();
        env.pace = pace;
        sendtest::run_to_end(move.connection, move.id, move.drive, move.listing, move.progress, env);
        expect_each_sent_once(move);
        EXPECT_TRUE(move.sleeper.waits().empty());
        EXPECT_TRUE(pace->view().queueing_delay.has_value()) << "the run's round trips were recorded";

        if (c.speed.mode == api::SpeedMode::at_most) {
            // The bodies of all files together waited for the limit: no faster than it, less
            // what the bucket holds at once.
            std::uint64_t bytes = 0;
            for (const auto& file : move.listing->files) bytes += file.size;
            const double seconds = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
            EXPECT_GE(seconds, (static_cast<double>(bytes) - 3125.0) / api::bytes_per_second_of_mbit(0.5));
        }
    }
}

// Uploads that wait until the test lets each go on, counting how many files are uploaded at
// once: a file in flight holds its place from its check by digest to its upload's answer,
// and its copy is read before that, outside the places.
class HeldUploads : public shiftover::net::HttpClient {
public:
    explicit HeldUploads(std::shared_ptr<const shiftover::net::HttpClient> inner) : inner_(std::move(inner)) {}
    shiftover::net::HttpOutcome perform(const shiftover::net::HttpRequest& request) const override {
        if (request.method != "POST" || request.url.find("/app/file?") == std::string::npos)
            return inner_->perform(request);
        {
            std::unique_lock guard(lock_);
            ++uploading_;
            most_ = std::max(most_, uploading_);
            // Bounded: nothing waits for ever.
            changed_.wait_for(guard, std::chrono::minutes(1), [&] { return tokens_ > 0; });
            if (tokens_ > 0) --tokens_;
            --uploading_;
        }
        return inner_->perform(request);
    }
    void let_go(int files) {
        {
            std::lock_guard guard(lock_);
            tokens_ += files;
        }
        changed_.notify_all();
    }
    int uploading() const {
        std::lock_guard guard(lock_);
        return uploading_;
    }
    // The most uploaded at once so far, counted afresh from now on.
    int most_since_last() {
        std::lock_guard guard(lock_);
        const int most = most_;
        most_ = uploading_;
        return most;
    }

private:
    std::shared_ptr<const shiftover::net::HttpClient> inner_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable int uploading_ = 0;
    mutable int most_ = 0;
    mutable int tokens_ = 0;
};

TEST(PacedSending, TheFilesInFlightFollowThePace) {
    Move move;
    move.make_files({"Alpha"}, 30, [](std::size_t i) { return 3000 + i; });
    move.prepare({"Alpha"});
    api::DelaySettings delay;
    delay.fewest_in_flight = 2;
    delay.most_in_flight = 5;
    PaceClock clock;
    auto pace = std::make_shared<api::UploadPace>(api::UploadSpeed{api::SpeedMode::automatic, 20.0, false},
                                                  clock.environment(delay));
    const auto reads = std::make_shared<HeldUploads>(move.recorder);
    auto through = std::make_shared<api::Connection>(*move.connection);
    through->client = reads;
    auto env = move.env();
    env.pace = pace;
    api::start_sending_run(through, move.id, move.drive, move.listing, move.progress, env);

    // Two at once, as the controller says at first, with five workers started; files go on
    // one by one.
    ASSERT_TRUE(sendtest::wait_until([&] { return reads->uploading() == 2; }, 60s));
    for (int i = 0; i < 6; ++i) {
        reads->let_go(1);
        ASSERT_TRUE(
            sendtest::wait_until([&] { return move.progress->done.load() == static_cast<std::uint64_t>(i + 1); }, 60s));
        ASSERT_TRUE(sendtest::wait_until([&] { return reads->uploading() == 2; }, 60s));
    }
    EXPECT_EQ(reads->most_since_last(), 2);

    // A line with nothing queued for a few seconds (round trips as short as any seen on this
    // loopback): the controller allows the most, and the workers waiting at the gate go in.
    for (int i = 0; i < 5; ++i) {
        clock.nanoseconds += std::chrono::nanoseconds(1s).count();
        pace->record_round_trip(1us);
    }
    ASSERT_EQ(pace->files_in_flight(), 5);
    ASSERT_TRUE(sendtest::wait_until([&] { return reads->uploading() == 5; }, 60s));

    // A fixed limit: two again. No new file goes in until fewer than two are in flight.
    pace->choose({api::SpeedMode::at_most, 1000.0, false});
    ASSERT_EQ(pace->files_in_flight(), 2);
    reads->let_go(4);
    ASSERT_TRUE(sendtest::wait_until([&] { return move.progress->done.load() == 10u; }, 60s));
    ASSERT_TRUE(sendtest::wait_until([&] { return reads->uploading() == 2; }, 60s));
    reads->most_since_last();
    for (int i = 0; i < 5; ++i) {
        reads->let_go(1);
        ASSERT_TRUE(sendtest::wait_until([&] { return move.progress->done.load() == 11u + i; }, 60s));
        ASSERT_TRUE(sendtest::wait_until([&] { return reads->uploading() == 2; }, 60s));
    }
    EXPECT_EQ(reads->most_since_last(), 2);

    // Full speed: as many as the server accepts, the most.
    pace->choose({api::SpeedMode::full, 20.0, false});
    ASSERT_EQ(pace->files_in_flight(), 5);
    ASSERT_TRUE(sendtest::wait_until([&] { return reads->uploading() == 5; }, 60s));

    reads->let_go(1000);
    ASSERT_TRUE(sendtest::wait_until([&] { return !move.progress->running.load(); }, 120s));
    expect_each_sent_once(move);
}

TEST(PacedSending, AServerRefusingTooManyLowersTheFilesInFlight) {
    Move move;
    move.make_files({"Alpha"}, 12, [](std::size_t i) { return 2000 + i; });
    move.prepare({"Alpha"});
    move.restart({"--faults", "error=503x1," + move.fault_prefix("file")});
    api::DelaySettings delay;
    delay.fewest_in_flight = 2;
    delay.most_in_flight = 8;
    PaceClock clock;
    auto pace = std::make_shared<api::UploadPace>(api::UploadSpeed{api::SpeedMode::full, 20.0, false},
                                                  clock.environment(delay));
    // At full speed, the most at once until the server refuses.
    ASSERT_EQ(pace->files_in_flight(), 8);
    auto env = move.env();
    env.pace = pace;
    sendtest::run_to_end(move.connection, move.id, move.drive, move.listing, move.progress, env);

    EXPECT_EQ(pace->files_in_flight(), 4) << "halved by the refusal";
    EXPECT_TRUE(move.sleeper.waits().empty());
    EXPECT_EQ(move.sleeper.hold_waits(), (std::vector<std::chrono::seconds>{1s}))
        << "the refused upload waited, then was asked about again";
    // The refused upload was not stored; its repetition was, once.
    EXPECT_EQ(shiftover::testing::sent_again_after_stored(move.data), std::vector<std::string>{});
    EXPECT_EQ(move.progress->sent.load(), 12u);
    EXPECT_EQ(move.progress->failed.load(), 0u);
    EXPECT_EQ(sendtest::stored_documents(move.data).size(), 12u);
}

TEST(PacedSending, APauseEndsAnUploadWaitingOnTheLimit) {
    Move move;
    const std::string bytes = sendtest::content(7, 1024 * 1024);
    sendtest::write_file(move.drive / "Alpha/large.pdf", bytes);
    move.prepare({"Alpha"});
    // The limit's waits are held until the test lets them go.
    std::promise<void> waiting;
    std::atomic<bool> told{false};
    std::promise<void> go_on;
    std::shared_future<void> gate = go_on.get_future().share();
    PaceClock clock;
    api::PaceEnvironment pace_env = clock.environment();
    pace_env.sleep = [&](std::chrono::nanoseconds wait) {
        if (!told.exchange(true)) waiting.set_value();
        gate.wait_for(std::chrono::minutes(1));  // bounded
        clock.nanoseconds += wait.count();
    };
    auto pace = std::make_shared<api::UploadPace>(api::UploadSpeed{api::SpeedMode::at_most, 0.5, false}, pace_env);
    auto env = move.env();
    env.pace = pace;
    api::start_sending_run(move.connection, move.id, move.drive, move.listing, move.progress, env);
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    api::pause_sending(*move.progress);
    go_on.set_value();
    ASSERT_TRUE(sendtest::wait_until([&] { return !move.progress->running.load(); }, 60s));

    // Cut off by the pause, the file is not done, and has not failed either: the next run sends it.
    EXPECT_EQ(move.progress->done.load(), 0u);
    EXPECT_EQ(move.progress->failed.load(), 0u);
    EXPECT_TRUE(move.progress->results_copy().empty());
    EXPECT_TRUE(move.sleeper.waits().empty()) << "a paused upload is not tried again";
    EXPECT_TRUE(sendtest::stored_documents(move.data).empty());
    EXPECT_EQ(sendtest::files_in(move.copies), 0u);
}

}  // namespace
