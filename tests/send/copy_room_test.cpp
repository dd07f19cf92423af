// Room for the temporary copies: the disk's reserve, which copies fit, the order files are
// taken in while some wait, and the wait for a disk with no room, against a disk of figures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "api/copy_room.h"

namespace {

namespace api = shiftover::api;
using shiftover::platform::DiskSpace;
using std::chrono::seconds;

// Checks the figures behind each decision in this file: the reserve is a tenth of the disk's
// total, capped at 1 GB, so 500 GB keeps 1 GB free and not 50 GB.
TEST(CopyRoom, ReserveFootprintAndVerdicts) {
    EXPECT_EQ(api::disk_reserve(4'000'000), 400'000u) << "10 % of a small disk";
    EXPECT_EQ(api::disk_reserve(5'000'000'000), 500'000'000u);
    EXPECT_EQ(api::disk_reserve(500'000'000'000), 1'000'000'000u) << "never more than 1 GB";
    // The footprint is the size rounded up to whole blocks plus one more block: 0 bytes take 4096,
    // 1 byte takes 8192, and exactly 4096 also takes 8192. With blocks of one byte it is simply
    // the size plus 1, which the fake disk below relies on.
    EXPECT_EQ(api::copy_footprint(0, 4096), 4096u);
    EXPECT_EQ(api::copy_footprint(1, 4096), 8192u);
    EXPECT_EQ(api::copy_footprint(4096, 4096), 8192u);
    EXPECT_EQ(api::copy_footprint(10, 1), 11u);

    struct Case {
        const char* proves;
        std::uint64_t free;
        std::uint64_t pending;
        std::uint64_t footprint;
        api::Room room;
    };
    // A disk of 10 MB keeps 1 MB free; no copy can ever take more than 9 MB.
    const std::vector<Case> cases{
        {"room above the reserve", 10'000'000, 0, 8'000'000, api::Room::fits},
        {"exactly the reserve left after it", 9'000'000, 0, 8'000'000, api::Room::fits},
        {"a byte less", 8'999'999, 0, 8'000'000, api::Room::wait},
        {"copies under way hold the room", 10'000'000, 2'000'000, 8'000'000, api::Room::wait},
        {"other programs ate into the reserve", 900'000, 0, 1, api::Room::wait},
        {"the whole room above the reserve", 10'000'000, 0, 9'000'000, api::Room::fits},
        {"more than the disk can ever give", 10'000'000, 0, 9'000'001, api::Room::never},
        {"never, even with the disk empty and nothing under way", 10'000'000, 0, 50'000'000, api::Room::never},
    };
    // The free figure of 0 is only a placeholder that each case replaces. The reserve comes from
    // the total of 10,000,000, so it stays at 1,000,000 throughout.
    const DiskSpace disk{0, 10'000'000, 1};
    for (const auto& c : cases) {
        DiskSpace now = disk;
        now.free = c.free;
        // A copy fits when free less pending less footprint still leaves the reserve: 9,000,000 -
        // 8,000,000 leaves exactly 1,000,000 and fits, while 10,000,000 - 2,000,000 - 8,000,000
        // leaves 0 and waits. A footprint above 9,000,000 is never, whatever is free now.
        EXPECT_EQ(api::judge_room(now, c.pending, c.footprint), c.room) << c.proves;
    }
    // The disk here has 0 bytes free, yet the answer is 9,000,000: the largest copy depends on the
    // total, not on what is free at the moment.
    EXPECT_EQ(api::largest_copy(disk), 9'000'000u);
}

TEST(CopyRoom, SizesOfTheDiskLine) {
    struct Case {
        std::uint64_t bytes;
        bool up;
        const char* text;
    };
    const std::vector<Case> cases{
        {800'000'000, false, "0.8 GB"},   {2'100'000'000, true, "2.1 GB"}, {2'050'000'000, true, "2.1 GB"},
        {2'099'000'000, false, "2.0 GB"}, {3'760'000, false, "3.7 MB"},    {3'710'000, true, "3.8 MB"},
        {99'000'000, true, "99.0 MB"},    {5'000, true, "5 KB"},           {5'001, true, "6 KB"},
        {5'999, false, "5 KB"},
    };
    // The flag chooses the direction of rounding, to a tenth for GB and MB and to a whole number
    // for KB: 2,050,000,000 rounded up gives 2.1 GB, 2,099,000,000 rounded down gives 2.0 GB.
    // Units are powers of 1000.
    for (const auto& c : cases) EXPECT_EQ(api::disk_size_text(c.bytes, c.up), c.text) << c.bytes;
    EXPECT_EQ(api::room_wait_line("C:", 800'000'000, 2'100'000'000),
              "The disk C: has 0.8 GB free; the next document needs 2.1 GB. Free some space, and the move goes on by "
              "itself.");
}

// A disk of figures the test sets, files of the sizes it gives, copies that have written what
// it says, and every wait and line recorded.
struct FakeWorld {
    // Free, total and block size: the reserve is 100 and a file of n bytes has a footprint of n +
    // 1.
    std::optional<DiskSpace> disk = DiskSpace{1000, 1000, 1};
    std::map<std::uint32_t, std::uint64_t> sizes;
    // A file with no entry has written nothing, whereas a file missing from the sizes makes the
    // lookup throw.
    std::map<std::uint32_t, std::uint64_t> written;
    std::vector<seconds> waits;
    std::vector<std::optional<std::string>> lines;
    std::function<void()> on_sleep = [] {};

    // The callbacks keep a pointer to this object, so it must outlive the room and stay where it
    // is. In return, a test can change the figures between two takes and the room sees them.
    api::CopyRoomWorld world() {
        api::CopyRoomWorld w;
        w.measure = [this] { return disk; };
        w.size_of = [this](std::uint32_t file) { return sizes.at(file); };
        w.written = [this](std::uint32_t file) { return written.count(file) ? written.at(file) : 0; };
        w.sleep = [this](seconds wait) {
            // The wait is recorded before the hook runs, so a hook that looks at the number of
            // waits counts the current one.
            waits.push_back(wait);
            on_sleep();
        };
        w.show_wait = [this](std::optional<std::string> line) { lines.push_back(std::move(line)); };
        w.disk = "D:";
        return w;
    }
};

using Next = std::variant<api::CopyRoom::Taken, api::CopyRoom::TooLarge, api::CopyRoom::Done>;

// Both other outcomes give nothing, so comparing with a file number fails for them too.
std::optional<std::uint32_t> taken_file(const Next& next) {
    if (const auto* taken = std::get_if<api::CopyRoom::Taken>(&next)) return taken->file;
    return std::nullopt;
}

TEST(CopyRoom, SmallerFilesGoOnWhileALargeOneWaitsAndOneThatNeverFitsIsHandedBack) {
    FakeWorld fake;  // 1000 bytes, 100 kept free: at most 900 for copies
    fake.sizes = {{0, 100}, {1, 800}, {2, 100}, {3, 2000}};
    std::atomic<bool> stop{false};
    api::CopyRoom room(fake.world(), stop);
    for (std::uint32_t file = 0; file < 4; ++file) room.push(file);

    // File 0 holds 101 bytes. File 1 would then leave 1000 - 101 - 801 = 98, under the reserve of
    // 100, and file 2 leaves 798.
    EXPECT_EQ(taken_file(room.take()), 0u);
    // The large one does not fit beside the first copy: it waits, the next small one goes.
    EXPECT_EQ(taken_file(room.take()), 2u);
    // File 3 is handed back at once, although file 1 still waits and two copies are under way.
    const auto too_large = room.take();
    ASSERT_TRUE(std::holds_alternative<api::CopyRoom::TooLarge>(too_large));
    EXPECT_EQ(std::get<api::CopyRoom::TooLarge>(too_large).file, 3u);
    EXPECT_EQ(std::get<api::CopyRoom::TooLarge>(too_large).size, 2000u);
    EXPECT_EQ(std::get<api::CopyRoom::TooLarge>(too_large).largest, 900u);

    // What a copy has written is counted once: by the disk's free figure, not again as room
    // it may still take.
    fake.written[0] = 100;
    fake.disk->free -= 100;
    room.release(2);
    room.release(0);
    fake.written.clear();
    fake.disk->free = 1000;
    // With both copies released and the disk free again, 1000 - 801 leaves 199, so the file that
    // waited is taken.
    const auto large = room.take();
    ASSERT_TRUE(std::holds_alternative<api::CopyRoom::Taken>(large));
    EXPECT_EQ(std::get<api::CopyRoom::Taken>(large).file, 1u);
    EXPECT_EQ(std::get<api::CopyRoom::Taken>(large).size, 800u);
    room.release(1);
    EXPECT_TRUE(std::holds_alternative<api::CopyRoom::Done>(room.take()));
    EXPECT_TRUE(fake.waits.empty());
    EXPECT_TRUE(fake.lines.empty());
}

TEST(CopyRoom, BytesWrittenByACopyUnderWayAreNotCountedTwice) {
    FakeWorld fake;
    fake.sizes = {{0, 400}, {1, 400}};
    std::atomic<bool> stop{false};
    api::CopyRoom room(fake.world(), stop);
    room.push(0);
    room.push(1);
    EXPECT_EQ(taken_file(room.take()), 0u);
    // The first copy is written whole: 600 free, of which 100 kept: 500 left for the second.
    fake.written[0] = 400;
    fake.disk->free = 600;
    // Of the first copy's 401 bytes only 1 is still to come, so 600 - 1 - 401 leaves 198. Holding
    // all 401 again would leave too little and make the second file wait.
    EXPECT_EQ(taken_file(room.take()), 1u);
}

TEST(CopyRoom, WithNothingUnderWayAndNoRoomTheRunWaitsAndGoesOnByItself) {
    FakeWorld fake;
    fake.disk->free = 150;  // other programs filled the disk
    fake.sizes = {{0, 300}, {1, 100}};
    fake.on_sleep = [&fake] {
        // The 45th sleep falls between two looks at the disk, so the new space is noticed only
        // after the 60th.
        if (fake.waits.size() == 45) fake.disk->free = 1000;  // freed during the second wait
    };
    std::atomic<bool> stop{false};
    api::CopyRoom room(fake.world(), stop);
    room.push(0);
    room.push(1);

    const auto next = room.take();
    EXPECT_EQ(taken_file(next), 0u) << "the largest waiting file that fits goes first";
    EXPECT_EQ(fake.waits, std::vector<seconds>(60, seconds(1))) << "looked at again every 30 seconds";
    // The line needs the smallest waiting copy and the reserve: 101 + 100 bytes.
    ASSERT_EQ(fake.lines.size(), 3u);
    EXPECT_EQ(fake.lines[0], api::room_wait_line("D:", 150, 201));
    // The second look still finds 150 bytes free, so the same line is shown again.
    EXPECT_EQ(fake.lines[1], fake.lines[0]);
    EXPECT_EQ(fake.lines[2], std::nullopt) << "the line goes once the run goes on";
}

TEST(CopyRoom, APauseEndsTheWaitWithinASecond) {
    FakeWorld fake;
    fake.disk->free = 0;
    fake.sizes = {{0, 10}};
    std::atomic<bool> stop{false};
    fake.on_sleep = [&] {
        // Sleeping in steps of one second lets the stop flag be seen after each; the take then
        // ends with Done although file 0 still waits.
        if (fake.waits.size() == 3) stop.store(true);
    };
    api::CopyRoom room(fake.world(), stop);
    room.push(0);
    EXPECT_TRUE(std::holds_alternative<api::CopyRoom::Done>(room.take()));
    EXPECT_EQ(fake.waits.size(), 3u);
}

TEST(CopyRoom, ADiskWithoutFiguresTakesFilesAsTheyCome) {
    FakeWorld fake;
    fake.disk.reset();
    fake.sizes = {{0, 5'000'000'000}, {1, 1}, {2, 9'000'000'000}};
    std::atomic<bool> stop{false};
    api::CopyRoom room(fake.world(), stop);
    for (std::uint32_t file = 0; file < 3; ++file) room.push(file);
    for (std::uint32_t file = 0; file < 3; ++file) EXPECT_EQ(taken_file(room.take()), file);
    // None of the three files was released, yet the answer is Done: it means that nothing is left
    // to hand out, not that the copies are finished.
    EXPECT_TRUE(std::holds_alternative<api::CopyRoom::Done>(room.take()));
}

TEST(CopyRoom, AFilePutBackWaitsWithItsNewSizeAndIsGivenUpAfterThreeTimes) {
    FakeWorld fake;
    fake.sizes = {{0, 100}};
    std::atomic<bool> stop{false};
    api::CopyRoom room(fake.world(), stop);
    room.push(0);
    ASSERT_EQ(taken_file(room.take()), 0u);
    for (int time = 1; time <= api::CopyRoom::put_backs; ++time) {
        // The size given here replaces the first one: after the first return the take reports 300,
        // not the 100 that the world would still answer.
        ASSERT_TRUE(room.put_back(0, 100 + 200 * static_cast<std::uint64_t>(time))) << time;
        const auto again = room.take();
        ASSERT_TRUE(std::holds_alternative<api::CopyRoom::Taken>(again));
        EXPECT_EQ(std::get<api::CopyRoom::Taken>(again).size, 100 + 200 * static_cast<std::uint64_t>(time));
    }
    EXPECT_FALSE(room.put_back(0, 900));
    EXPECT_TRUE(std::holds_alternative<api::CopyRoom::Done>(room.take()));
}

// A file whose size is slow to come (a cloud drive asked about it) holds up no other worker:
// the size is asked without the room's lock, with or without the disk's figures.
TEST(CopyRoom, AFileSlowToGiveItsSizeHoldsUpNoOtherWorker) {
    for (const bool figures : {true, false}) {
        SCOPED_TRACE(figures ? "a disk with figures" : "a disk without figures");
        FakeWorld fake;
        if (!figures) fake.disk.reset();
        std::mutex lock;
        std::condition_variable changed;
        bool asking = false, answer = false, answered = false;
        api::CopyRoomWorld world = fake.world();
        world.size_of = [&](std::uint32_t file) -> std::uint64_t {
            if (file != 0) return 100;
            std::unique_lock guard(lock);
            asking = true;
            changed.notify_all();
            // The time limit turns a room that holds its lock while asking into a failed check:
            // the other take would get through only after this wait ended, with the answered flag
            // already set.
            changed.wait_for(guard, std::chrono::minutes(1), [&] { return answer; });  // bounded
            answered = true;
            return 200;
        };
        std::atomic<bool> stop{false};
        api::CopyRoom room(std::move(world), stop);
        room.push(0);
        room.push(1);
        std::optional<std::uint32_t> first;
        std::thread slow([&] { first = taken_file(room.take()); });
        {
            std::unique_lock guard(lock);
            // Waiting until file 0's size is being asked makes sure the slow thread has that file,
            // so the take below cannot pick it up instead.
            EXPECT_TRUE(changed.wait_for(guard, std::chrono::minutes(1), [&] { return asking; }));
        }
        EXPECT_EQ(taken_file(room.take()), 1u);
        {
            std::lock_guard guard(lock);
            EXPECT_FALSE(answered) << "taken while the other file's size was still being asked";
            answer = true;
        }
        changed.notify_all();
        slow.join();
        // Reading the result is sound only after the join, since the slow thread writes it without
        // a lock.
        EXPECT_EQ(first, 0u);
        room.release(0);
        room.release(1);
        EXPECT_TRUE(std::holds_alternative<api::CopyRoom::Done>(room.take()));
    }
}

}  // namespace
