#pragma once
// The sending run: checks every listed file with ZARVO in batches, reads those the server
// cannot place without their content into temporary copies while hashing them, and uploads
// what the server asks for. One coordinator thread, `reading_workers` reading threads and the
// upload workers (`sending_workers`, or as many as the pace may allow) share `SendProgress`.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "api/connection.h"
#include "api/documents.h"
#include "api/send_progress.h"
#include "api/upload_pace.h"
#include "drive/copy.h"
#include "drive/types.h"
#include "platform/disk_space.h"
#include "platform/local_time.h"

namespace shiftover::api {

// Waiting between attempts. The real one sleeps the calling thread; tests pass one that
// records the waits and returns at once. Called from the run's threads, several at a time.
using Sleeper = std::function<void(std::chrono::seconds)>;

// Reads a listed file into its copy while hashing it, writing at most `limit` bytes. The real
// one is `drive::copy_and_hash`; tests pass one that holds a read back, as a file fetched from
// the cloud may be.
using Reader = std::function<drive::CopyOutcome(const std::filesystem::path& source, const std::filesystem::path& copy,
                                                const std::atomic<bool>& stop, std::uint64_t limit)>;

// The room of the disk holding a folder, or nothing when it gives no figure. The real one is
// `platform::disk_space`; tests pass one that shows a disk of any size.
using DiskMeter = std::function<std::optional<platform::DiskSpace>(const std::filesystem::path& folder)>;

struct SendEnvironment {
    Sleeper sleep{};                      // empty: the thread really sleeps
    std::filesystem::path temp_folder{};  // empty: the user's private folder in the system's temporary folder
    Reader read{};                        // empty: `drive::copy_and_hash`
    DiskMeter disk{};                     // empty: `platform::disk_space`
    // The upload speed the user chose, shared with the window; empty: as fast as possible,
    // `sending_workers` files at once.
    std::shared_ptr<UploadPace> pace{};
    // While ZARVO is away: the wait between two asks, ended early by `stop`. Empty: the thread
    // really waits, looking at `stop` every tenth of a second. Tests pass one that returns at once.
    std::function<void(std::chrono::seconds, const std::atomic<bool>& stop)> hold_wait{};
    // The local time for the hold's line; empty: this computer's.
    std::function<std::optional<platform::LocalReading>()> local_time{};
    // Looks for a way to ZARVO again while it is away, from the connection in use: a connection
    // through the way found, or nothing. Empty: the real search of ways.
    std::function<std::shared_ptr<const Connection>(const Connection& current)> find_again{};
};

// The error a request of a run ends with when the run was paused while it waited.
inline constexpr std::string_view paused_message = "Sending was paused.";

// The threads of a run that read files into their copies, ahead of the uploads: a file of
// TaxDome Drive may first come down from the cloud, a second or more, and enough must come
// down at once to keep a fast line sending (100 Mbit/s of documents of half a megabyte
// downloading for a second each is 25 at once). A thread waiting for its download holds no
// buffer.
inline constexpr std::size_t reading_workers = 48;
// The most copies read whole that wait for an upload: what a pause throws away, and what
// the disk of the copies holds beyond the uploads in flight.
inline constexpr std::size_t read_ahead_copies = 64;

// Only failures that may pass by themselves are tried again.
bool is_transient_status(std::uint16_t status);
// Before the n-th repetition (1-based) of a request; at most five repetitions.
inline constexpr std::array<std::chrono::seconds, 5> request_waits{std::chrono::seconds(2), std::chrono::seconds(5),
                                                                   std::chrono::seconds(15), std::chrono::seconds(30),
                                                                   std::chrono::seconds(60)};
// Before the n-th repetition of reading a file; at most three repetitions.
inline constexpr std::array<std::chrono::seconds, 3> read_waits{std::chrono::seconds(3), std::chrono::seconds(10),
                                                                std::chrono::seconds(30)};
// Before looking again for a listed file that is missing while TaxDome Drive is there: its
// app may be putting a new version in its place. Only then is it called gone.
inline constexpr std::array<std::chrono::seconds, 3> missing_waits{std::chrono::seconds(1), std::chrono::seconds(2),
                                                                   std::chrono::seconds(4)};

// Runs `attempt` until it succeeds, fails with a status that is not transient, or has
// failed six times. `stop` is looked at only before deciding to sleep, never during it.
// A failure on this computer (a file, a pause) is never tried again. A run's own requests
// go through its outage hold instead: an outage is waited out, only 500 is tried again so.
ApiResult<Json> with_retries(const std::function<ApiResult<Json>()>& attempt, const std::atomic<bool>& stop,
                             const Sleeper& sleep);

// The outcome state for the server's state of a file ("stored" is `sent`; a state that is no
// outcome, or none, is `failed`).
FileState state_of(AnswerState state);
// The outcome recorded for an answer item, under `path`.
FileResult result_from(const FileAnswer& answer, std::string path);

// "{process id}-{lower-case hex SHA-256 of the relative path}"
std::string temp_copy_name(std::string_view relative_path);

// "It could not be read from TaxDome Drive ({error}). Open TaxDome Drive and check that the file opens, then try
// again."
std::string read_failure_note(std::string_view error);
// "The copy of {relative path} could not be read: {error}"
std::string copy_unreadable_message(std::string_view relative_path, std::string_view error);
// The notes of a file whose copy failed on this computer's disk `disk`, which TaxDome Drive
// cannot mend: the disk full (or this user's share of it), any other failure to write it.
std::string disk_full_note(std::string_view disk, std::string_view error);
std::string copy_failure_note(std::string_view disk, std::string_view error);
// The note of a file whose copy needs `size` bytes where the disk can never give more than
// `largest` while it keeps its reserve free.
std::string too_large_note(std::string_view disk, std::uint64_t size, std::uint64_t largest);
inline constexpr std::string_view changed_note =
    "It changed while it was being read; the version that arrived was stored.";
// The note of a listed file that is no longer in TaxDome Drive.
inline constexpr std::string_view gone_note =
    "It is no longer in TaxDome Drive: it was deleted or renamed after the listing. List TaxDome Drive again; "
    "a renamed file is then sent under its new name.";
// The note of a listed file that turned out to be no document (a pipe, socket or device).
inline constexpr std::string_view not_regular_note =
    "It is not a regular file (a pipe, socket or device), so it was not read. List TaxDome Drive again to leave it "
    "out.";

// Why the computer is kept awake during a run, where the system lists such requests.
inline constexpr std::string_view keep_awake_reason = "Moving documents to ZARVO";

// Counts the outcome, then appends it to `results` (counters first, so a reader may see a
// count one ahead of the list, never behind). `file` is the outcome's place in the run's
// listing; without it, the outcome keeps its own path.
void record_outcome(SendProgress& progress, FileResult result, std::optional<std::uint32_t> file = std::nullopt);

// Removes the temporary copies that earlier runs left in `folder`, which holds this user's
// copies alone: files named "{process id}-{64 hex digits}" whose process is this one or no
// longer runs. Links, folders, other names and the copies of another running instance are
// left alone. Called only while this process has no run going. How many were removed.
std::size_t remove_leftover_copies(const std::filesystem::path& folder);
// The same in the folder where runs put their copies, and in the folders that earlier
// starts used instead of it, each removed once empty.
std::size_t remove_leftover_copies();

// Everything one run needs; shared read-only by its threads.
struct SendRun {
    std::shared_ptr<const Connection> connection;
    std::int64_t shiftover_id = 0;
    std::filesystem::path drive_folder;
    std::shared_ptr<const drive::DriveListing> listing;
    std::shared_ptr<SendProgress> progress;
    SendEnvironment env;
};

// The whole run on the calling thread: reset, batches, then the workers joined before it
// returns with `running` false. For the coordinator thread, tests and the bench program.
void run_sending(const SendRun& run);

// Clears `stop`, sets `running`, starts the run's coordinator thread and returns at once:
// a pause asked for from then on ends the run, however soon. Called from
// the window's thread, only while no run is active. A thread that cannot be started ends
// the program.
void start_sending_run(std::shared_ptr<const Connection> connection, std::int64_t shiftover_id,
                       std::filesystem::path drive_folder, std::shared_ptr<const drive::DriveListing> listing,
                       std::shared_ptr<SendProgress> progress, SendEnvironment env = {});

// Asks a run to wind down: no new batch or file is started, files being read stop at their
// next piece. `running` turns false once the run has ended.
void pause_sending(SendProgress& progress);

}  // namespace shiftover::api
