/*
 * Passes copies from reading threads to upload workers through one queue under lock_. A reader
 * calls wait_for_shelf, then put, and reader_ended when finished; a worker calls take until it
 * gives nothing, and left_over empties the queue.
 */
#include "api/read_ahead.h"

#include <algorithm>

namespace shiftover::api {

// At least one place is kept: with a limit of 0, wait_for_shelf would never find room.
ReadAhead::ReadAhead(std::size_t readers, std::size_t most_waiting)
    : most_waiting_(std::max<std::size_t>(most_waiting, 1)), readers_(readers) {}

bool ReadAhead::wait_for_shelf(const std::atomic<bool>& stop) {
    std::unique_lock guard(lock_);
    for (;;) {
        if (stop.load()) return false;
        if (shelf_.size() < most_waiting_) return true;
        // A pause sets `stop` without telling the shelf: it is looked at again.
        changed_.wait_for(guard, longest_wait);
    }
}

// The limit is not checked here: two readers that saw the same free place may both put.
void ReadAhead::put(ReadCopy copy) {
    {
        std::lock_guard guard(lock_);
        shelf_.push_back(std::move(copy));
    }
    changed_.notify_all();
}

void ReadAhead::reader_ended() {
    {
        std::lock_guard guard(lock_);
        if (readers_ > 0) --readers_;
    }
    changed_.notify_all();
}

std::optional<ReadCopy> ReadAhead::take(const std::atomic<bool>& stop) {
    std::unique_lock guard(lock_);
    for (;;) {
        if (stop.load()) return std::nullopt;
        if (!shelf_.empty()) {
            ReadCopy copy = std::move(shelf_.front());
            shelf_.pop_front();
            guard.unlock();
            changed_.notify_all();  // a reading thread may take its next file
            return copy;
        }
        // Looked at only after the shelf, so copies left by the last reader are still handed out.
        if (readers_ == 0) return std::nullopt;
        changed_.wait_for(guard, longest_wait);
    }
}

std::vector<ReadCopy> ReadAhead::left_over() {
    std::lock_guard guard(lock_);
    std::vector<ReadCopy> left(std::make_move_iterator(shelf_.begin()), std::make_move_iterator(shelf_.end()));
    shelf_.clear();
    return left;
}

std::size_t ReadAhead::waiting() const {
    std::lock_guard guard(lock_);
    return shelf_.size();
}

}  // namespace shiftover::api
