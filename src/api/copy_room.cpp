#include "api/copy_room.h"

#include <cmath>
#include <cstdio>

namespace shiftover::api {
namespace {

constexpr std::uint64_t gigabyte = 1'000'000'000;

std::uint64_t round_up(std::uint64_t bytes, std::uint64_t block) {
    if (block <= 1) return bytes;
    const std::uint64_t rest = bytes % block;
    return rest == 0 ? bytes : bytes + (block - rest);
}

}  // namespace

std::uint64_t disk_reserve(std::uint64_t disk_size) { return std::min(gigabyte, disk_size / 10); }

std::uint64_t copy_footprint(std::uint64_t size, std::uint64_t block) {
    return round_up(size, block) + std::max<std::uint64_t>(block, 1);
}

std::uint64_t largest_copy(const platform::DiskSpace& space) {
    const std::uint64_t reserve = disk_reserve(space.size);
    return space.size > reserve ? space.size - reserve : 0;
}

Room judge_room(const platform::DiskSpace& space, std::uint64_t pending, std::uint64_t footprint) {
    if (footprint > largest_copy(space)) return Room::never;
    const std::uint64_t reserve = disk_reserve(space.size);
    // Written so that no sum can overflow: free >= pending + reserve + footprint.
    if (space.free < reserve) return Room::wait;
    const std::uint64_t above = space.free - reserve;
    if (above < pending || above - pending < footprint) return Room::wait;
    return Room::fits;
}

std::string disk_size_text(std::uint64_t bytes, bool round_up_text) {
    const auto tenths = [&](std::uint64_t unit) {
        const double value = static_cast<double>(bytes) / static_cast<double>(unit) * 10.0;
        return (round_up_text ? std::ceil(value - 1e-9) : std::floor(value + 1e-9)) / 10.0;
    };
    char buffer[64];
    if (bytes >= 100'000'000) {
        std::snprintf(buffer, sizeof buffer, "%.1f GB", tenths(gigabyte));
    } else if (bytes >= 100'000) {
        std::snprintf(buffer, sizeof buffer, "%.1f MB", tenths(1'000'000));
    } else {
        const std::uint64_t kb = round_up_text ? (bytes + 999) / 1000 : bytes / 1000;
        std::snprintf(buffer, sizeof buffer, "%llu KB", static_cast<unsigned long long>(kb));
    }
    return buffer;
}

std::string room_wait_line(std::string_view disk, std::uint64_t free, std::uint64_t need) {
    return "The disk " + std::string(disk) + " has " + disk_size_text(free, false) + " free; the next document needs " +
           disk_size_text(need, true) + ". Free some space, and the move goes on by itself.";
}

CopyRoom::CopyRoom(CopyRoomWorld world, const std::atomic<bool>& stop) : world_(std::move(world)), stop_(stop) {}

void CopyRoom::push(std::uint32_t file) {
    std::lock_guard held(lock_);
    queue_.push_back(file);
}

std::uint64_t CopyRoom::pending_bytes() const {
    // What the copies under way may still write: their room less what they already hold on
    // the disk, which its free figure counts already.
    std::uint64_t pending = 0;
    for (const auto& [file, copy] : under_way_) {
        const std::uint64_t holds = round_up(world_.written(file), copy.block);
        pending += copy.footprint > holds ? copy.footprint - holds : 0;
    }
    return pending;
}

CopyRoom::Taken CopyRoom::start(std::uint32_t file, std::uint64_t size, std::uint64_t footprint, std::uint64_t block) {
    under_way_[file] = Pending{footprint, block};
    if (holding_line_) {
        world_.show_wait(std::nullopt);
        holding_line_ = false;
    }
    return Taken{file, size};
}

std::variant<CopyRoom::Taken, CopyRoom::TooLarge, CopyRoom::Done> CopyRoom::take() {
    std::unique_lock held(lock_);
    for (;;) {
        if (stop_.load()) return Done{};
        // The next queued file is measured without the lock: its size may come from a cloud
        // drive that takes its time to answer, and other workers go on meanwhile.
        if (sized_.empty() && !queue_.empty()) {
            const std::uint32_t file = queue_.front();
            queue_.pop_front();
            ++measuring_;
            held.unlock();
            const std::uint64_t size = world_.size_of(file);
            held.lock();
            --measuring_;
            sized_.emplace_back(file, size);
            changed_.notify_all();
            continue;
        }
        // The copies under way are looked at before the disk: bytes they write in between
        // are then counted twice, never missed.
        const std::uint64_t pending = pending_bytes();
        const std::optional<platform::DiskSpace> space = world_.measure();
        if (!space) {
            // A disk without figures: copies are made as they come; a full disk shows in the
            // copy's own failure.
            if (!waiting_.empty()) {
                const auto [file, size] = waiting_.begin()->second;
                waiting_.erase(waiting_.begin());
                return start(file, size, 0, 1);
            }
            if (!sized_.empty()) {
                const auto [file, size] = sized_.front();
                sized_.pop_front();
                return start(file, size, 0, 1);
            }
            if (measuring_ == 0) return Done{};
            // Another worker measures the last queued file: it may still be put back.
            changed_.wait(held, [&] { return measuring_ == 0 || !sized_.empty() || stop_.load(); });
            continue;
        }

        const std::uint64_t reserve = disk_reserve(space->size);
        const std::uint64_t kept = pending + reserve;
        const std::uint64_t room = space->free > kept ? space->free - kept : 0;
        // A file that waited goes first, the largest that fits now, so that large files are
        // not passed over for ever by small ones.
        if (auto it = waiting_.upper_bound(room); it != waiting_.begin()) {
            --it;
            const std::uint64_t footprint = it->first;
            const auto [file, size] = it->second;
            waiting_.erase(it);
            return start(file, size, footprint, space->block);
        }
        if (!sized_.empty()) {
            const auto [file, size] = sized_.front();
            sized_.pop_front();
            const std::uint64_t footprint = copy_footprint(size, space->block);
            switch (judge_room(*space, pending, footprint)) {
                case Room::fits: return start(file, size, footprint, space->block);
                case Room::never: return TooLarge{file, size, largest_copy(*space)};
                case Room::wait: waiting_.emplace(footprint, std::make_pair(file, size)); break;
            }
            continue;
        }
        if (!queue_.empty()) continue;  // measured on the next turn
        if (measuring_ > 0) {
            changed_.wait(held, [&] { return measuring_ == 0 || !sized_.empty() || stop_.load(); });
            continue;
        }
        if (waiting_.empty()) return Done{};
        if (holding_) {
            // Another worker watches the disk, on the run's own clock: this one waits for it
            // to look again, never on a clock of its own that could run ahead of it.
            changed_.wait(held, [&] { return !holding_ || stop_.load(); });
            continue;
        }
        if (!under_way_.empty()) {
            // A copy that ends makes room, and says so; room made by other programs is seen
            // at the next look.
            changed_.wait_for(held, std::chrono::milliseconds(100));
            continue;
        }
        // Nothing under way and nothing fits: the run waits for the disk, as long as it takes.
        holding_ = true;
        holding_line_ = true;
        world_.show_wait(room_wait_line(world_.disk, space->free, waiting_.begin()->first + reserve));
        held.unlock();
        for (std::chrono::seconds waited{0}; waited < room_look_again && !stop_.load();
             waited += std::chrono::seconds(1))
            world_.sleep(std::chrono::seconds(1));
        held.lock();
        holding_ = false;
        changed_.notify_all();
    }
}

void CopyRoom::release(std::uint32_t file) {
    {
        std::lock_guard held(lock_);
        under_way_.erase(file);
        put_back_count_.erase(file);
    }
    changed_.notify_all();
}

bool CopyRoom::put_back(std::uint32_t file, std::uint64_t size) {
    bool kept = false;
    {
        std::lock_guard held(lock_);
        std::uint64_t block = 1;
        if (const auto found = under_way_.find(file); found != under_way_.end()) {
            block = found->second.block;
            under_way_.erase(found);
        }
        if (++put_back_count_[file] <= put_backs) {
            waiting_.emplace(copy_footprint(size, block), std::make_pair(file, size));
            kept = true;
        }
    }
    changed_.notify_all();
    return kept;
}

}  // namespace shiftover::api
