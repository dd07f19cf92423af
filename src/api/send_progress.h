#pragma once
// The shared record of a sending run.
// NB: written by the run's coordinator and worker threads, read by the window's thread
// on every frame. Counters and flags are atomics; `reading`, `results`, `fatal`,
// `room_wait` and `hold` each sit behind their own lock, held only for a short copy or update, never two at a time.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drive/types.h"

namespace shiftover::api {

// `gone`: the file was listed, but is no longer in TaxDome Drive (deleted or renamed since).
enum class FileState : std::uint8_t { have, sent, skip, refused, failed, gone };

// The outcome of one file, written out.
struct FileResult {
    std::string path;
    std::string client;
    std::string folder;
    std::string why;
    FileState state = FileState::failed;
};

// Texts that many outcomes share (a client, a folder, a note), each held once. Id 0 is
// the empty text.
class TextPool {
public:
    TextPool();
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;
    std::uint32_t add(std::string_view text);
    const std::string& at(std::uint32_t id) const { return texts_[id]; }
    // Every text, by id.
    std::vector<std::string> texts() const { return {texts_.begin(), texts_.end()}; }
    void clear();

private:
    std::deque<std::string> texts_;  // a deque never moves what it holds, so views into it stay good
    std::unordered_map<std::string_view, std::uint32_t> ids_;
};

// One outcome as a run keeps it: the file by its place in the run's listing, its texts by id.
struct KeptOutcome {
    std::uint32_t file = 0;  // below the listing's size: that listed file; from it on, an unlisted path
    std::uint32_t client = 0;
    std::uint32_t folder = 0;
    std::uint32_t why = 0;
    FileState state = FileState::failed;
};

// The outcomes of a run, in the order they arrived, with what is needed to write them out:
// a million of them take 20 bytes each, the paths staying in the listing.
class RunResults {
public:
    // Starts over for a run over `listing` (none: no file is listed).
    void reset(std::shared_ptr<const drive::DriveListing> listing);
    // `file` is the outcome's place in the listing; without it the outcome's own path is kept.
    void add(FileResult result, std::optional<std::uint32_t> file);

    std::size_t size() const { return outcomes_.size(); }
    FileResult expand(const KeptOutcome& outcome) const;
    std::vector<FileResult> expand_all() const;

    // What the report and the check page read, copied so that it may be read without the lock.
    struct Snapshot {
        std::shared_ptr<const drive::DriveListing> listing;
        std::vector<KeptOutcome> outcomes;
        std::vector<std::string> unlisted;  // paths of outcomes the listing does not hold
        std::vector<std::string> texts;     // by id
        const std::string& path_of(const KeptOutcome& outcome) const;
        std::size_t listed() const { return listing ? listing->files.size() : 0; }
    };
    Snapshot snapshot() const;

private:
    std::shared_ptr<const drive::DriveListing> listing_;
    std::vector<KeptOutcome> outcomes_;
    std::vector<std::string> unlisted_;
    TextPool texts_;
};

struct Connection;

struct SendProgress {
    std::mutex reading_lock;
    std::vector<std::string> reading;

    std::mutex results_lock;
    RunResults results;

    std::mutex fatal_lock;
    std::optional<std::string> fatal;

    // While the run waits for room on the disk of the copies: the line that says so.
    std::mutex room_wait_lock;
    std::optional<std::string> room_wait;

    // While the run holds because ZARVO, or the way to it, is away: the line that says so; and
    // the connection through another way that a search made while holding found, for the steps
    // after the run.
    std::mutex hold_lock;
    std::optional<std::string> hold;
    std::shared_ptr<const Connection> way_found;

    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> have{0};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> bytes_sent{0};
    std::atomic<std::uint64_t> skip{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> gone{0};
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
    std::optional<std::string> room_wait_copy() {
        std::lock_guard lock(room_wait_lock);
        return room_wait;
    }
    std::optional<std::string> hold_copy() {
        std::lock_guard lock(hold_lock);
        return hold;
    }
    std::shared_ptr<const Connection> take_way_found() {
        std::lock_guard lock(hold_lock);
        return std::exchange(way_found, nullptr);
    }
    // Every outcome written out: for small runs and tests.
    std::vector<FileResult> results_copy() {
        std::lock_guard lock(results_lock);
        return results.expand_all();
    }
    RunResults::Snapshot results_snapshot() {
        std::lock_guard lock(results_lock);
        return results.snapshot();
    }
};

}  // namespace shiftover::api
