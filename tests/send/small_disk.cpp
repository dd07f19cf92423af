/*
 * Runs one move against a disk with little room and checks that the copies never eat into the
 * reserve. The file sizes are worked out from the disk's own figures, then the run goes through a
 * reader that samples free space after each copy, while a thread samples it all the time. Once the
 * run ends, the watch is stopped and its lowest figure, the progress, the stored documents and the
 * saved report are checked against the same list of documents.
 */
#include "small_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "api/copy_room.h"
#include "api/report_file.h"
#include "drive/copy.h"
#include "platform/disk_space.h"
#include "platform/path_text.h"
#include "scenario.h"

namespace sendtest {
namespace {
namespace api = shiftover::api;

// The least free space seen by a watcher that asks the disk as often as it can, and by every
// copy the moment it is complete (when what a run holds on the disk is at its largest).
class FreeSpaceWatch {
public:
    explicit FreeSpaceWatch(std::function<std::uint64_t()> free_bytes) : free_bytes_(std::move(free_bytes)) {
        watcher_ = std::thread([this] {
            while (!done_.load()) {
                sample();
                std::this_thread::yield();
            }
        });
    }
    ~FreeSpaceWatch() { stop(); }
    FreeSpaceWatch(const FreeSpaceWatch&) = delete;
    FreeSpaceWatch& operator=(const FreeSpaceWatch&) = delete;

    // Called from the watcher thread and from the run's reader, so the minimum is kept without a
    // lock. When the exchange fails, seen is reloaded with the stored value: if 900 was read, now
    // is 700 and another thread has just stored 600, the loop ends and 600 stays.
    void sample() {
        const std::uint64_t now = free_bytes_();
        std::uint64_t seen = least_.load();
        while (now < seen && !least_.compare_exchange_weak(seen, now)) {
        }
        samples_.fetch_add(1);
    }
    // May be called twice, by the test and then by the destructor; after the first join the thread
    // is no longer joinable, so the second call does nothing.
    void stop() {
        done_.store(true);
        if (watcher_.joinable()) watcher_.join();
    }
    std::uint64_t least() const { return least_.load(); }
    std::uint64_t samples() const { return samples_.load(); }

private:
    std::function<std::uint64_t()> free_bytes_;
    // Starts at the largest value, so the first sample always takes its place unless it equals it.
    std::atomic<std::uint64_t> least_{~std::uint64_t{0}};
    std::atomic<std::uint64_t> samples_{0};
    std::atomic<bool> done_{false};
    // Declared last, so it is constructed after the members the thread uses; the thread itself
    // starts in the constructor's body.
    std::thread watcher_;
};

}  // namespace

void move_through_small_disk(const SmallDisk& disk) {
    const auto space = shiftover::platform::disk_space(disk.copies);
    ASSERT_TRUE(space) << "the small disk gives its figures";
    const std::uint64_t reserve = api::disk_reserve(space->size);
    const std::uint64_t room = space->free - reserve;  // what copies may take at once
    const std::uint64_t block = space->block;
    ASSERT_GT(room, 1'000'000u) << "a disk of a few MB";

    // Small documents: several fit at once. The one that fits alone leaves less room than a
    // small one beside it. The one that never fits is larger than the disk less its reserve.
    const std::size_t small = 200'000;
    // With a room of 3,000,000 and blocks of 4,096 this gives 2,891,808 bytes. That leaves
    // 108,192: enough for rounding up to whole blocks, but too little for a small file of 200,000
    // beside it.
    const std::size_t alone = static_cast<std::size_t>(room - small / 2 - 2 * block);
    const std::size_t never = static_cast<std::size_t>(api::largest_copy(*space) + 300'000);
    // Checks the sizes before anything is copied: the same file must fit with nothing else held
    // and wait with one small copy held. Otherwise the run below would not reach the case it is
    // meant for.
    ASSERT_EQ(api::judge_room(*space, 0, api::copy_footprint(alone, block)), api::Room::fits);
    ASSERT_EQ(api::judge_room(*space, api::copy_footprint(small, block), api::copy_footprint(alone, block)),
              api::Room::wait);

    Move move;
    move.copies = disk.copies;
    std::vector<std::pair<std::string, std::string>> documents;
    for (int i = 0; i < 6; ++i)
        documents.emplace_back("Alpha/small " + std::to_string(i) + ".pdf", content(100 + i, small));
    documents.emplace_back("Alpha/fits alone.pdf", content(200, alone));
    documents.emplace_back("Alpha/never fits.pdf", content(300, never));
    for (const auto& [path, bytes] : documents)
        write_file(move.drive / shiftover::platform::path_from_utf8(path), bytes);
    move.prepare({"Alpha"});

    FreeSpaceWatch watch(disk.free_bytes);
    auto env = move.env();
    // The sample is taken before the outcome goes back to the run, while the finished copy has not
    // yet been handed over. The lambda holds watch by reference, so watch has to outlive the run.
    env.read = [&watch](const std::filesystem::path& source, const std::filesystem::path& copy,
                        const std::atomic<bool>& stop, std::uint64_t limit) {
        auto outcome = shiftover::drive::copy_and_hash(source, copy, stop, limit);
        watch.sample();
        return outcome;
    };
    run_to_end(move.connection, move.id, move.drive, move.listing, move.progress, env);
    // Joins the thread first, so the lowest figure and the number of looks no longer change while
    // they are checked.
    watch.stop();

    EXPECT_GE(watch.least(), reserve) << "the disk kept its reserve free all along (" << watch.samples()
                                      << " looks at it)";
    EXPECT_EQ(files_in(disk.copies), 0u) << "nothing is left in the folder of the copies";
    // Six small documents and the one that fits alone make 7; the one that never fits is the
    // single failure.
    EXPECT_EQ(move.progress->sent.load(), 7u);
    EXPECT_EQ(move.progress->failed.load(), 1u);
    EXPECT_TRUE(move.sleeper.waits().empty()) << "a disk with room after the copies under way is never waited on";

    const std::string disk_name = shiftover::platform::disk_name(disk.copies);
    // Built from the figures taken before the run, so the note must give the disk's largest copy
    // as it was then, not what happened to be free when the file was judged.
    const std::string note = api::too_large_note(disk_name, never, api::largest_copy(*space));
    for (const auto& result : move.progress->results_copy()) {
        SCOPED_TRACE(result.path);
        if (result.path == "Alpha/never fits.pdf") {
            EXPECT_EQ(result.state, api::FileState::failed);
            EXPECT_EQ(result.why, note);
            EXPECT_NE(result.why.find("disk " + disk_name + " of this computer"), std::string::npos);
            EXPECT_EQ(result.why.find("TaxDome Drive"), std::string::npos);
        } else {
            EXPECT_EQ(result.state, api::FileState::sent);
        }
    }
    const auto stored = stored_documents(move.data);
    EXPECT_EQ(stored.size(), 7u);
    for (const auto& [path, bytes] : documents) {
        if (path == "Alpha/never fits.pdf") continue;
        ASSERT_EQ(stored.count(path), 1u) << path;
        // Compares hashes of the content written at the start, so a document stored under the
        // right path with wrong bytes fails too.
        EXPECT_EQ(stored.find(path)->second, sha256_hex(bytes)) << path;
    }

    // The report names the disk for the file that never fits.
    const auto saved = api::save_report(*move.progress, move.id,
                                        api::ReportPlaces{move.sandbox.root(), std::nullopt, {}});
    ASSERT_TRUE(std::holds_alternative<api::ReportSaved>(saved));
    const std::string report = read_file(std::get<api::ReportSaved>(saved).path);
    // The note goes through csv_field because the row must hold it as the report writes a field;
    // the closing newline makes sure nothing follows it.
    EXPECT_NE(report.find("Alpha/never fits.pdf,Not brought over yet,,," + api::csv_field(note) + "\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Alpha/fits alone.pdf,Brought over,"), std::string::npos) << report;
}

}  // namespace sendtest
