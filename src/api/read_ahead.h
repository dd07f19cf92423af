#pragma once
// The copies a sending run has read ahead of its uploads. A file of TaxDome Drive may first
// have to come down from the cloud, which takes seconds: reading threads of their own make
// the copies, and the uploads take them from here, so that no file waiting for its download
// holds a place among the uploads in flight. How far reading runs ahead is bounded by the
// copy room (the disk of the copies) and by `most_waiting` copies waiting here.
// Thread-safe: the run's reading threads put, its upload workers take.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "drive/types.h"

namespace shiftover::api {

// A file's copy, read whole and hashed.
struct ReadCopy {
    std::uint32_t file = 0;  // its place in the run's listing
    drive::FileCopy read;
};

class ReadAhead {
public:
    // A waiting thread looks at `stop` again at least this often.
    static constexpr std::chrono::milliseconds longest_wait{100};

    ReadAhead(std::size_t readers, std::size_t most_waiting);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // A reading thread, before it takes its next file: waits while `most_waiting` copies
    // wait for an upload. False once `stop` is set.
    bool wait_for_shelf(const std::atomic<bool>& stop);
    void put(ReadCopy copy);
    // A reading thread has ended: it puts nothing more.
    void reader_ended();

    // The next copy for an upload, in the order they were read; nothing once every reading
    // thread has ended and no copy is left, or once `stop` is set.
    std::optional<ReadCopy> take(const std::atomic<bool>& stop);
    // The copies nobody took (the run was stopped): for the run to remove.
    std::vector<ReadCopy> left_over();

    std::size_t waiting() const;

private:
    const std::size_t most_waiting_;
    // NB: shared by every reading thread and upload worker of a run; everything below is
    // read and written under `lock_`.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<ReadCopy> shelf_;
    std::size_t readers_;
};

}  // namespace shiftover::api
