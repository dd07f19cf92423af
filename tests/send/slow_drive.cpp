/*
 * Serves a run's file reads while counting them by name, holding chosen first reads and failing
 * chosen ones. Reads that are to succeed end in copy_and_hash. Reader threads and the test meet in
 * lock_ and changed_: the counts and the go flag change only under the lock, and each change a
 * waiter may look for is followed by a notify.
 */
#include "slow_drive.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "drive/copy.h"
#include "platform/path_text.h"

namespace sendtest {

std::string SlowDrive::eio_text() { return std::generic_category().message(EIO); }

shiftover::api::Reader SlowDrive::reader() {
    return [this](const std::filesystem::path& source, const std::filesystem::path& copy, const std::atomic<bool>& stop,
                  std::uint64_t limit) {
        const std::string name = shiftover::platform::file_name_text(source);
        int read_before = 0;
        {
            std::unique_lock guard(lock_);
            // Holds the count before this read: 0 on the first, 1 on the next, so a fails_once
            // file fails at 0 and is copied at 1.
            read_before = reads_[name]++;
            if (read_before == 0 && rules_.downloads(name)) {
                ++downloading_;
                changed_.notify_all();
                // Bounded: nothing waits for ever.
                changed_.wait_for(guard, std::chrono::minutes(2), [&] { return downloads_go_ || stop.load(); });
                --downloading_;
                changed_.notify_all();
            }
        }
        if (rules_.always_fails(name) || (read_before == 0 && rules_.fails_once(name)))
            return shiftover::drive::CopyOutcome{std::nullopt, eio_text(), {}};
        // Runs with lock_ already released, so one long copy doesn't hold up other readers.
        return shiftover::drive::copy_and_hash(source, copy, stop, limit);
    };
}

void SlowDrive::let_downloads_go() {
    {
        std::lock_guard guard(lock_);
        downloads_go_ = true;
    }
    changed_.notify_all();
}

int SlowDrive::downloading() const {
    std::lock_guard guard(lock_);
    return downloading_;
}

std::map<std::string, int> SlowDrive::reads() const {
    std::lock_guard guard(lock_);
    return reads_;
}

int SlowDrive::all_reads() const {
    std::lock_guard guard(lock_);
    int all = 0;
    for (const auto& [name, count] : reads_) all += count;
    return all;
}

}  // namespace sendtest
