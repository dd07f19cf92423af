#pragma once
// The shared record of a sending run.
// NB: written by the run's coordinator and worker threads, read by the window's thread
// on every frame. Counters and flags are atomics; `reading`, `results` and `fatal` each
// sit behind their own lock, held only for a short copy or update, never two at a time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace shiftover::api {

enum class FileState { have, sent, skip, refused, failed };

struct FileResult {
    std::string path;
    std::string client;
    std::string folder;
    std::string why;
    FileState state = FileState::failed;
};

struct SendProgress {
    std::mutex reading_lock;
    std::vector<std::string> reading;

    std::mutex results_lock;
    std::vector<FileResult> results;

    std::mutex fatal_lock;
    std::optional<std::string> fatal;

    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> have{0};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> bytes_sent{0};
    std::atomic<std::uint64_t> skip{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};

    std::vector<std::string> reading_copy() {
        std::lock_guard lock(reading_lock);
        return reading;
    }
    std::optional<std::string> fatal_copy() {
        std::lock_guard lock(fatal_lock);
        return fatal;
    }
    std::vector<FileResult> results_copy() {
        std::lock_guard lock(results_lock);
        return results;
    }
};

}  // namespace shiftover::api
