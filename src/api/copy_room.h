#pragma once
// Room for the temporary copies on the disk that holds them. Office computers often run
// with a nearly full system disk, where a full disk makes every other program fail too: a
// copy is made only when the disk keeps its reserve free after it, counting the copies
// already under way, and the run waits for room rather than fill the disk.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "platform/disk_space.h"

namespace shiftover::api {

// What a disk keeps free for the office's other programs: the smaller of 1 GB and 10 % of
// its size.
std::uint64_t disk_reserve(std::uint64_t disk_size);
// What a copy of `size` bytes takes on a disk that allocates in `block`s: its blocks and
// one more for what the file system keeps about it.
std::uint64_t copy_footprint(std::uint64_t size, std::uint64_t block);

enum class Room : std::uint8_t {
    fits,   // the copy may be made now
    wait,   // not now: other copies, or other programs, hold the room it needs
    never,  // larger than everything the disk can give above its reserve
};
// Whether a copy taking `footprint` bytes may be made now on a disk with `space`, while the
// copies under way may still take `pending` bytes.
Room judge_room(const platform::DiskSpace& space, std::uint64_t pending, std::uint64_t footprint);
// The most a copy may take on that disk, ever: its size less the reserve.
std::uint64_t largest_copy(const platform::DiskSpace& space);

// A size in the words of the disk's line: GB or MB with one decimal, else KB, rounded down
// (room there is) or up (room needed), so that the two never read alike while the run waits.
std::string disk_size_text(std::uint64_t bytes, bool round_up);
// "The disk {disk} has {free} free; the next document needs {need}. Free some space, and the
// move goes on by itself."
std::string room_wait_line(std::string_view disk, std::uint64_t free, std::uint64_t need);

// How often a run that waits for room looks at the disk again.
inline constexpr std::chrono::seconds room_look_again{30};

// What `CopyRoom` needs of the world. Every function but `sleep` and `size_of` is called with
// its lock held.
struct CopyRoomWorld {
    // The disk of the copies now; nothing when it gives no figure (copies are then made as
    // they come).
    std::function<std::optional<platform::DiskSpace>()> measure;
    // The bytes a file to be copied holds now. Called without the lock, on several workers at
    // once: a file of a cloud drive may take its time to say.
    std::function<std::uint64_t(std::uint32_t file)> size_of;
    // The bytes the copy of a file under way has written so far.
    std::function<std::uint64_t(std::uint32_t file)> written;
    // Waits that long (in pieces of a second, so that a pause is seen within one).
    std::function<void(std::chrono::seconds)> sleep;
    // Shows why the run waits, or that it goes on (nothing).
    std::function<void(std::optional<std::string>)> show_wait;
    std::string disk;  // the disk's name, for the line
};

// The files to copy, handed to the workers each with room for its copy. Files are taken in
// the order they were queued; one whose copy does not fit now waits while others go on, and
// is taken (the largest that fits first) once copies under way have ended. When nothing is
// under way and nothing fits, the run waits, looking at the disk again every 30 seconds.
class CopyRoom {
public:
    CopyRoom(CopyRoomWorld world, const std::atomic<bool>& stop);

    void push(std::uint32_t file);

    struct Taken {
        std::uint32_t file = 0;
        std::uint64_t size = 0;  // the bytes its copy may take: more means the file grew
    };
    struct TooLarge {
        std::uint32_t file = 0;
        std::uint64_t size = 0;
        std::uint64_t largest = 0;  // the most any copy can take on the disk
    };
    struct Done {};
    // The next file with room for its copy, or one that can never have it; `Done` once no
    // file is left or `stop` is set.
    std::variant<Taken, TooLarge, Done> take();
    // The copy of a taken file is gone: its room is free again.
    void release(std::uint32_t file);
    // The copy of a taken file was dropped (the file grew, or the disk filled up under it):
    // the file waits for room again, for `size` bytes. False when it was put back too often;
    // it then stays out and its room is free.
    bool put_back(std::uint32_t file, std::uint64_t size);

    // How many times a file may be put back before it is given up.
    static constexpr int put_backs = 3;

private:
    struct Pending {
        std::uint64_t footprint = 0;
        std::uint64_t block = 1;
    };
    std::uint64_t pending_bytes() const;
    Taken start(std::uint32_t file, std::uint64_t size, std::uint64_t footprint, std::uint64_t block);

    CopyRoomWorld world_;
    const std::atomic<bool>& stop_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::uint32_t> queue_;
    std::deque<std::pair<std::uint32_t, std::uint64_t>> sized_;  // taken from the queue and measured: file, size
    int measuring_ = 0;  // files taken from the queue whose size a worker is reading
    std::multimap<std::uint64_t, std::pair<std::uint32_t, std::uint64_t>> waiting_;  // footprint -> file, size
    std::unordered_map<std::uint32_t, Pending> under_way_;
    std::unordered_map<std::uint32_t, int> put_back_count_;
    bool holding_ = false;       // one worker waits on the disk, on the run's clock; the others wait for it
    bool holding_line_ = false;  // the line that says why is shown
};

}  // namespace shiftover::api
