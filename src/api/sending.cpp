#include "api/sending.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "api/copy_room.h"
#include "api/flight_gate.h"
#include "api/outage_hold.h"
#include "api/pace_probe.h"
#include "api/read_ahead.h"
#include "drive/copy.h"
#include "drive/digest.h"
#include "drive/listing.h"
#include "net/config.h"
#include "net/reach.h"
#include "platform/dir_listing.h"
#include "platform/environment.h"
#include "platform/fatal.h"
#include "platform/file_open.h"
#include "platform/path_text.h"
#include "platform/power_request.h"
#include "platform/temp_folder.h"

namespace shiftover::api {
namespace {

constexpr std::string_view temp_folder_name = "Tallowick Shiftover";

void sleep_for_real(std::chrono::seconds wait) { std::this_thread::sleep_for(wait); }

bool is_authorisation_failure(const ApiError& error) { return error.status == 401 || error.status == 403; }

void set_fatal(SendProgress& progress, const std::string& message) {
    {
        std::lock_guard lock(progress.fatal_lock);
        progress.fatal = message;
    }
    progress.stop.store(true);
}

FileResult failed_result(std::string path, std::string why) {
    FileResult result;
    result.path = std::move(path);
    result.why = std::move(why);
    result.state = FileState::failed;
    return result;
}

template <class F>
std::thread spawn(F&& body) {
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error&) {
        platform::fatal_error("failed to spawn thread");
    }
}

struct RunContext {
    const SendRun& run;
    SendProgress& progress;
    Sleeper sleep;
    // Where the copies go, or why no such folder could be had.
    std::variant<std::filesystem::path, std::string> temp_folder;
    std::string disk;  // the disk of the copies, as its user knows it
    // The files to read, filled by the coordinator and handed to the workers with room for
    // their copies.
    std::unique_ptr<CopyRoom> room;
    // How many of the upload workers hold a file at once.
    std::unique_ptr<FlightGate> gate;
    // Where the run's requests wait while ZARVO, or the way to it, is away.
    std::unique_ptr<OutageHold> hold{};
    // The connection the run's requests go through: the run's own, until a search made while
    // holding found another way.
    mutable std::mutex connection_lock{};
    std::shared_ptr<const Connection> connection_now{};
    // The copies read whole, from the reading threads to the upload workers.
    std::unique_ptr<ReadAhead> read_ahead{};

    UploadPace* pace() const { return run.env.pace.get(); }

    std::shared_ptr<const Connection> connection() const {
        std::lock_guard lock(connection_lock);
        return connection_now;
    }

    std::optional<platform::DiskSpace> measure() const {
        const auto* folder = std::get_if<std::filesystem::path>(&temp_folder);
        if (folder == nullptr) return std::nullopt;
        return run.env.disk ? run.env.disk(*folder) : platform::disk_space(*folder);
    }
};

// The copy of a file was dropped for want of room: it grew past the room it was given, or the
// disk filled up under it.
struct CopyDropped {
    bool disk_full = false;
    std::string error;
};

// A server that answers "too many" is asked by fewer requests at once.
bool is_too_many(const ApiError& error) { return error.status == 429 || error.status == 503; }

// One request of the run, watched for the pace: a small request's round trip (from its first
// byte on a connection already made to its answer, or its whole time where the client cannot
// tell) goes to the pace, and a refusal for too many requests lowers the files in flight.
using WatchedRequest = std::function<ApiResult<Json>(std::shared_ptr<net::RequestWatch>)>;
ApiResult<Json> paced_request(UploadPace* pace, bool round_trip, const WatchedRequest& request) {
    if (pace == nullptr) return request(nullptr);
    std::shared_ptr<net::RequestWatch> watch;
    std::shared_ptr<std::optional<std::chrono::microseconds>> answered;
    if (round_trip) {
        answered = std::make_shared<std::optional<std::chrono::microseconds>>();
        watch = std::make_shared<net::RequestWatch>();
        watch->answered = [answered](std::chrono::microseconds took) { *answered = took; };
    }
    const UploadClock::time_point sent = pace->now();
    ApiResult<Json> result = request(watch);
    if (const ApiError* error = error_of(result)) {
        if (is_too_many(*error)) pace->server_refused();
    } else if (round_trip) {
        pace->record_round_trip(answered->has_value() ? std::chrono::nanoseconds(**answered) : pace->now() - sent);
    }
    return result;
}

// One light request whose round trip goes to the pace; a failure tells nothing and is let be
// (the run's own requests meet it). Not while the run holds for an outage or is stopping.
void ask_for_pace(const RunContext& context) {
    if (context.progress.stop.load() || context.hold->holding()) return;
    const auto connection = context.connection();
    if (!connection) return;
    paced_request(context.pace(), true, [&](std::shared_ptr<net::RequestWatch> watch) {
        return get(*connection, "/api/version", std::move(watch));
    });
}

ApiError paused_error() { return ApiError{std::string(paused_message), 0, ErrorKind::paused}; }

// A request's own failure that may pass by itself: tried again after the retry policy's waits.
bool is_own_transient(const ApiError& error) {
    return error.kind == ErrorKind::answer && is_transient_status(error.status) && !is_outage(error);
}

// What follows a request of the run that ended with `error` (none: it was answered).
enum class Next { done, again, paused };
// An outage is waited out for as long as it lasts (it counts as none of the request's tries);
// the request's own transient failure waits the retry policy's next wait, `repetition` counting
// them; anything else, or the tries used up, is the request's answer.
Next after_request(const RunContext& context, const ApiError* error, std::size_t& repetition) {
    if (error == nullptr || !is_outage(*error)) context.hold->answered();
    if (error == nullptr) return Next::done;
    if (is_outage(*error)) return context.hold->wait_out(*error) ? Next::again : Next::paused;
    if (!is_own_transient(*error) || repetition == request_waits.size() || context.progress.stop.load())
        return Next::done;
    context.sleep(request_waits[repetition++]);
    return Next::again;
}

// One request of the run, made once the run does not hold and again as `after_request` says.
// An error comes back only for the request's own reasons, or as a pause.
ApiResult<Json> run_request(const RunContext& context,
                            const std::function<ApiResult<Json>(const Connection&)>& attempt) {
    std::size_t repetition = 0;
    for (;;) {
        if (!context.hold->pass()) return paused_error();
        ApiResult<Json> result = attempt(*context.connection());
        switch (after_request(context, error_of(result), repetition)) {
            case Next::done: return result;
            case Next::paused: return paused_error();
            case Next::again: break;
        }
    }
}

// A file's outcome, the error that ended its handling, or a copy to make again later.
using Handled = std::variant<FileResult, ApiError, CopyDropped>;

drive::CopyOutcome copy_once(const RunContext& context, const std::filesystem::path& source,
                             const std::filesystem::path* copy, std::uint64_t limit) {
    if (copy == nullptr) {
        drive::CopyOutcome none{std::nullopt, std::get<std::string>(context.temp_folder), {}};
        none.side = drive::CopySide::copy;
        return none;
    }
    if (context.run.env.read) return context.run.env.read(source, *copy, context.progress.stop, limit);
    return drive::copy_and_hash(source, *copy, context.progress.stop, limit);
}

// The bytes a listed file holds now: a file that grew since the listing needs the room of
// what it has become.
std::uint64_t size_now(const SendRun& run, const drive::ListedFile& file) {
    std::error_code ec;
    const std::uintmax_t now = std::filesystem::file_size(drive::path_on_disk(run.drive_folder, *run.listing, file),
                                                          ec);
    return ec ? file.size : std::max<std::uint64_t>(file.size, now);
}

FileResult gone_result() {
    FileResult result;
    result.why = std::string(gone_note);
    result.state = FileState::gone;
    return result;
}

// Reads the file into its copy, trying again while the failure may pass. A file that is no
// longer there, or is no document, is not waited on; a copy that needs more room than it was
// given is dropped, to be made again when there is room.
std::variant<drive::FileCopy, FileResult, ApiError, CopyDropped> read_file(const RunContext& context,
                                                                           const drive::ListedFile& file,
                                                                           const std::filesystem::path* copy,
                                                                           std::uint64_t limit) {
    const SendRun& run = context.run;
    const std::filesystem::path source = drive::path_on_disk(run.drive_folder, *run.listing, file);
    std::size_t retry = 0;         // the read's own repetitions
    std::size_t looked_again = 0;  // looks for a file missing for a moment
    for (;;) {
        drive::CopyOutcome copied = copy_once(context, source, copy, limit);
        if (copied.copy) return *copied.copy;
        // What a failed copy wrote goes at once: it takes room that the disk keeps free.
        if (copy != nullptr) {
            std::error_code ignored;
            std::filesystem::remove(*copy, ignored);
        }
        if (copied.over_limit) return CopyDropped{false, std::move(copied.error)};
        if (copied.side == drive::CopySide::copy && copied.disk_full) return CopyDropped{true, std::move(copied.error)};
        if (copied.failure == platform::OpenFailure::not_regular)
            return failed_result(std::string(), std::string(not_regular_note));
        // Only while TaxDome Drive itself is there does a missing file mean it was deleted or
        // renamed: a drive that is away (unplugged, its app signed out) may come back.
        std::error_code ec;
        if (copied.failure == platform::OpenFailure::gone && std::filesystem::is_directory(run.drive_folder, ec)) {
            // Missing for a moment while TaxDome's app replaces it: looked for again first.
            if (looked_again == missing_waits.size() || context.progress.stop.load()) return gone_result();
            context.sleep(missing_waits[looked_again++]);
            continue;
        }
        if (retry == read_waits.size() || context.progress.stop.load()) {
            if (copied.side == drive::CopySide::copy)
                return ApiError{copy_failure_note(context.disk, copied.error), 0, ErrorKind::local};
            return ApiError{read_failure_note(copied.error), 0, ErrorKind::local};
        }
        context.sleep(read_waits[retry++]);
    }
}

// Asks the server about a file's copy by its digest, and uploads the copy when the server
// asks for it. The copy is read from disk; the file in TaxDome Drive is not touched. An upload
// whose answer was lost is never sent again blind: the file is asked about by its digest
// first, and only "need" sends the body again.
std::variant<FileResult, ApiError> send_copy(const RunContext& context, const drive::ListedFile& file,
                                             const std::filesystem::path& copy, const drive::FileCopy& read) {
    const SendRun& run = context.run;
    SendProgress& progress = context.progress;
    // Whether a body of this file went out whole in this run without its answer coming back.
    bool body_went_out = false;
    std::size_t repetition = 0;
    for (;;) {
        auto checked = run_request(context, [&](const Connection& connection) {
            return paced_request(context.pace(), true, [&](std::shared_ptr<net::RequestWatch> watch) {
                return check_files(connection, run.shiftover_id, single_check_body(file, read.sha256),
                                   std::move(watch));
            });
        });
        if (const ApiError* error = error_of(checked)) return *error;
        const std::vector<FileAnswer> items = read_check_items(std::get<Json>(checked));
        const FileAnswer item = items.empty() ? FileAnswer{} : items.front();
        if (item.state != "need") {
            FileResult result = result_from(item, {});
            // The body whose answer was lost arrived: this run brought the file over.
            if (body_went_out && result.state == FileState::have) {
                result.state = FileState::sent;
                progress.bytes_sent.fetch_add(read.size);
            }
            return result;
        }

        if (!context.hold->pass()) return paused_error();
        auto opened = platform::open_for_reading(copy);
        if (const auto* error = std::get_if<std::string>(&opened))
            return ApiError{copy_unreadable_message(file.path, *error), 0, ErrorKind::local};
        const std::shared_ptr<const Connection> connection = context.connection();
        // The upload records its own round trips, from its last byte to its answer.
        auto uploaded = paced_request(context.pace(), false, [&](const std::shared_ptr<net::RequestWatch>&) {
            return upload_document(*connection, run.shiftover_id, file, read.size, read.sha256,
                                   std::move(std::get<platform::OpenFile>(opened)),
                                   UploadPacing{context.pace(), &progress.stop});
        });
        if (const ApiError* error = error_of(uploaded)) {
            // The body may have reached ZARVO whole: what it holds is asked before anything is
            // sent again.
            if (is_outage(*error)) body_went_out = body_went_out || error->request_sent;
            switch (after_request(context, error, repetition)) {
                case Next::done: return *error;
                case Next::paused: return paused_error();
                case Next::again: continue;
            }
        }
        context.hold->answered();
        const FileAnswer answer = read_file_answer(std::get<Json>(uploaded));
        FileResult result = result_from(answer, {});
        if (result.client.empty()) result.client = item.client;
        if (result.state == FileState::sent) progress.bytes_sent.fetch_add(read.size);
        if (answer.changed) result.why = std::string(changed_note);
        return result;
    }
}

// What became of a file once its turn ended without an upload's answer, or with one.
void record_handled(RunContext& context, std::uint32_t index, Handled handled) {
    SendProgress& progress = context.progress;
    if (auto* result = std::get_if<FileResult>(&handled)) {
        record_outcome(progress, std::move(*result), index);
        return;
    }
    const ApiError& error = std::get<ApiError>(handled);
    // An upload cut off by a pause has not failed: the file is simply not done yet, and
    // the next run sends it.
    if (error.kind == ErrorKind::paused) return;
    if (is_authorisation_failure(error))
        set_fatal(progress, error.message);
    else
        record_outcome(progress, failed_result(std::string(), error.message), index);
}

std::optional<std::filesystem::path> copy_path(const RunContext& context, const drive::ListedFile& file) {
    const auto* folder = std::get_if<std::filesystem::path>(&context.temp_folder);
    if (folder == nullptr) return std::nullopt;
    return *folder / platform::path_from_utf8(temp_copy_name(file.path));
}

// A file's turn is over: its copy goes, and it is no longer in hand.
void let_go(RunContext& context, const drive::ListedFile& file, const std::optional<std::filesystem::path>& copy) {
    if (copy) {
        std::error_code ignored;
        std::filesystem::remove(*copy, ignored);
    }
    std::lock_guard lock(context.progress.reading_lock);
    auto& reading = context.progress.reading;
    if (auto it = std::find(reading.begin(), reading.end(), file.path); it != reading.end()) reading.erase(it);
}

// A reading thread: takes each file with room for its copy, reads it (waiting out the drive's
// own failures here, where no upload waits on it) and puts the copy on the shelf.
void reader_loop(RunContext& context) {
    SendProgress& progress = context.progress;
    const std::vector<drive::ListedFile>& files = context.run.listing->files;
    for (;;) {
        if (!context.read_ahead->wait_for_shelf(progress.stop)) return;
        auto next = context.room->take();
        if (std::holds_alternative<CopyRoom::Done>(next)) return;
        if (const auto* too_large = std::get_if<CopyRoom::TooLarge>(&next)) {
            record_outcome(
                progress,
                failed_result(std::string(), too_large_note(context.disk, too_large->size, too_large->largest)),
                too_large->file);
            continue;
        }
        const CopyRoom::Taken taken = std::get<CopyRoom::Taken>(next);
        const std::uint32_t index = taken.file;
        const drive::ListedFile& file = files[index];
        {
            std::lock_guard lock(progress.reading_lock);
            progress.reading.push_back(file.path);
        }
        const std::optional<std::filesystem::path> copy = copy_path(context, file);
        auto read = read_file(context, file, copy ? &*copy : nullptr, taken.size);
        if (auto* done = std::get_if<drive::FileCopy>(&read)) {
            context.read_ahead->put(ReadCopy{index, std::move(*done)});
            continue;
        }
        let_go(context, file, copy);
        if (const auto* dropped = std::get_if<CopyDropped>(&read)) {
            // A file that grew waits for the room of its new size. A disk that filled up under
            // the copy (another program wrote to it) makes the file wait until it has room
            // again; one that gives no figures cannot say when that is.
            if (!dropped->disk_full) {
                if (context.room->put_back(index, size_now(context.run, file))) continue;
                record_outcome(progress, failed_result(std::string(), read_failure_note(dropped->error)), index);
                continue;
            }
            if (context.measure() && context.room->put_back(index, taken.size)) continue;
            context.room->release(index);
            record_outcome(progress, failed_result(std::string(), disk_full_note(context.disk, dropped->error)), index);
            continue;
        }
        context.room->release(index);
        if (auto* result = std::get_if<FileResult>(&read))
            record_handled(context, index, std::move(*result));
        else
            record_handled(context, index, std::get<ApiError>(std::move(read)));
    }
}

// An upload worker: passes the gate, then takes the next copy read whole, asks about it and
// uploads it when asked to. A place among the files in flight is never held by a download.
void upload_loop(RunContext& context) {
    SendProgress& progress = context.progress;
    const std::vector<drive::ListedFile>& files = context.run.listing->files;
    for (;;) {
        if (progress.stop.load()) return;
        if (!context.gate->enter(progress.stop)) return;
        // Leaves the gate however this file's turn ends.
        struct Leave {
            FlightGate& gate;
            ~Leave() { gate.leave(); }
        } leave{*context.gate};
        std::optional<ReadCopy> ready = context.read_ahead->take(progress.stop);
        if (!ready) return;
        const drive::ListedFile& file = files[ready->file];
        const std::optional<std::filesystem::path> copy = copy_path(context, file);
        auto sent = send_copy(context, file, *copy, ready->read);
        let_go(context, file, copy);
        context.room->release(ready->file);
        if (auto* result = std::get_if<FileResult>(&sent))
            record_handled(context, ready->file, std::move(*result));
        else
            record_handled(context, ready->file, std::get<ApiError>(std::move(sent)));
    }
}

void reset(SendProgress& progress, const std::shared_ptr<const drive::DriveListing>& listing) {
    const std::uint64_t total = listing ? listing->files.size() : 0;
    progress.done.store(0);
    progress.have.store(0);
    progress.sent.store(0);
    progress.bytes_sent.store(0);
    progress.skip.store(0);
    progress.refused.store(0);
    progress.failed.store(0);
    progress.gone.store(0);
    progress.total.store(total);
    {
        std::lock_guard lock(progress.room_wait_lock);
        progress.room_wait.reset();
    }
    {
        std::lock_guard lock(progress.results_lock);
        progress.results.reset(listing);
    }
    {
        std::lock_guard lock(progress.fatal_lock);
        progress.fatal.reset();
    }
    {
        std::lock_guard lock(progress.hold_lock);
        progress.hold.reset();
    }
    progress.running.store(true);
}

std::variant<std::filesystem::path, std::string> make_temp_folder(const SendEnvironment& env) {
    if (env.temp_folder.empty()) return platform::private_temp_folder(platform::system_temp_folder(), temp_folder_name);
    std::error_code ignored;  // a folder that cannot be made shows as each copy's failure
    std::filesystem::create_directories(env.temp_folder, ignored);
    return env.temp_folder;
}

// The place in the listing of the file a batch answer item names. Answers name the batch's
// files in order, so the item's own place is tried first; only a path out of place needs
// the lookup over all files, made the first time one is met.
class BatchMatcher {
public:
    explicit BatchMatcher(const std::vector<drive::ListedFile>& files) : files_(files) {}

    std::optional<std::uint32_t> find(std::size_t batch_start, std::size_t position, const std::string& path) {
        const std::size_t guess = batch_start + position;
        if (guess < files_.size() && files_[guess].path == path) return static_cast<std::uint32_t>(guess);
        if (by_path_.empty()) {
            by_path_.reserve(files_.size());
            for (std::size_t i = 0; i < files_.size(); ++i)
                by_path_.emplace(files_[i].path, static_cast<std::uint32_t>(i));
        }
        if (const auto found = by_path_.find(path); found != by_path_.end()) return found->second;
        return std::nullopt;
    }

private:
    const std::vector<drive::ListedFile>& files_;
    std::unordered_map<std::string_view, std::uint32_t> by_path_;
};

// Checks the files in batches and queues those the server cannot place without their
// content. False when an authorisation failure ended the run.
bool check_batches(RunContext& context) {
    const SendRun& run = context.run;
    SendProgress& progress = context.progress;
    const std::vector<drive::ListedFile>& files = run.listing->files;
    BatchMatcher matcher(files);

    for (std::size_t start = 0; start < files.size(); start += check_batch_size) {
        if (progress.stop.load()) break;
        const std::size_t end = std::min(files.size(), start + check_batch_size);
        const Json body = batch_check_body(std::span<const drive::ListedFile>(files.data() + start, end - start));

        // A batch's time is mostly the server's work on it: no round trip of the line.
        auto answer = run_request(context, [&](const Connection& connection) {
            return paced_request(context.pace(), false, [&](const std::shared_ptr<net::RequestWatch>&) {
                return check_files(connection, run.shiftover_id, body);
            });
        });
        if (const ApiError* error = error_of(answer)) {
            // Paused while ZARVO was away: the files of this batch and after it are not done yet.
            if (error->kind == ErrorKind::paused) break;
            if (is_authorisation_failure(*error)) {
                set_fatal(progress, error->message);
            } else {
                for (std::size_t i = start; i < end; ++i)
                    record_outcome(progress, failed_result(std::string(), error->message),
                                   static_cast<std::uint32_t>(i));
            }
            if (progress.fatal_copy()) return false;
            continue;
        }
        const std::vector<FileAnswer> items = read_check_items(std::get<Json>(answer));
        for (std::size_t position = 0; position < items.size(); ++position) {
            const FileAnswer& item = items[position];
            const std::optional<std::uint32_t> file = item.path ? matcher.find(start, position, *item.path)
                                                                : std::nullopt;
            if (item.state == "hash") {
                if (file) context.room->push(*file);  // a path the listing does not hold gets no outcome
                continue;
            }
            record_outcome(progress, result_from(item, item.path.value_or(std::string())), file);
        }
    }
    return true;
}

// "{process id}-{64 lower-case hex digits}": the process that made the copy, or nothing
// for any other name.
std::optional<unsigned long> copy_owner(std::string_view name) {
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10 || name.size() != dash + 1 + 64) return std::nullopt;
    std::uint64_t owner = 0;  // at most ten digits: no overflow
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        owner = owner * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (owner > 0xFFFFFFFFu) return std::nullopt;
    for (const char c : name.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return static_cast<unsigned long>(owner);
}

}  // namespace

std::size_t remove_leftover_copies(const std::filesystem::path& folder) {
    std::vector<platform::DirEntry> entries;
    // A folder read only part way still has its read entries looked at.
    if (const auto error = platform::read_directory(folder, platform::EntryDetail::kind_only, entries);
        error && error->kind == platform::DirReadError::Kind::not_opened)
        return 0;
    const unsigned long self = platform::process_id();
    std::size_t removed = 0;
    for (const platform::DirEntry& entry : entries) {
        // Plain files only: a link is never followed nor removed, a folder never emptied.
        if (entry.kind != platform::EntryKind::other || !entry.name_is_text) continue;
        const std::optional<unsigned long> owner = copy_owner(entry.name);
        if (!owner) continue;
        // Another instance still at work keeps its copies. This process has no run going
        // while a new one starts, so its own copies are leftovers too.
        if (*owner != self && platform::process_alive(*owner)) continue;
        std::error_code ec;
        if (std::filesystem::remove(platform::entry_path(folder, entry), ec)) ++removed;
    }
    return removed;
}

std::size_t remove_leftover_copies() {
    const std::filesystem::path base = platform::system_temp_folder();
    const auto folder = platform::private_temp_folder(base, temp_folder_name);
    const auto* in_use = std::get_if<std::filesystem::path>(&folder);
    std::size_t removed = in_use ? remove_leftover_copies(*in_use) : 0;
    // Folders that earlier starts used when the usual one could not be: their copies go, and
    // so do they once empty (a folder that still holds something is left).
    for (const auto& earlier : platform::other_private_temp_folders(base, temp_folder_name, in_use ? *in_use : base)) {
        removed += remove_leftover_copies(earlier);
        std::error_code ec;
        std::filesystem::remove(earlier, ec);
    }
    return removed;
}

bool is_transient_status(std::uint16_t status) {
    switch (status) {
        case 0:
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504: return true;
        default: return false;
    }
}

ApiResult<Json> with_retries(const std::function<ApiResult<Json>()>& attempt, const std::atomic<bool>& stop,
                             const Sleeper& sleep) {
    for (std::size_t repetition = 0;; ++repetition) {
        ApiResult<Json> result = attempt();
        const ApiError* error = error_of(result);
        // A failure on this computer (a copy that cannot be read) or a pause is never a network's.
        const bool transient = error != nullptr &&
                               (error->kind == ErrorKind::answer ? is_transient_status(error->status)
                                                                 : is_outage(*error));
        if (!transient || repetition == request_waits.size() || stop.load()) return result;
        sleep(request_waits[repetition]);
    }
}

FileState state_of(const std::optional<std::string>& word) {
    if (!word) return FileState::failed;
    if (*word == "have") return FileState::have;
    if (*word == "stored") return FileState::sent;
    if (*word == "skip") return FileState::skip;
    if (*word == "refused") return FileState::refused;
    return FileState::failed;
}

FileResult result_from(const FileAnswer& answer, std::string path) {
    FileResult result;
    result.path = std::move(path);
    result.client = answer.client;
    result.folder = answer.folder;
    result.why = answer.why;
    result.state = state_of(answer.state);
    return result;
}

std::string temp_copy_name(std::string_view relative_path) {
    // Without a digest (only when the library is broken) the name still holds the process id.
    return std::to_string(platform::process_id()) + "-" + drive::sha256_hex(relative_path);
}

std::string read_failure_note(std::string_view error) {
    return "It could not be read from TaxDome Drive (" + std::string(error) +
           "). Open TaxDome Drive and check that the file opens, then try again.";
}

std::string copy_unreadable_message(std::string_view relative_path, std::string_view error) {
    return "The copy of " + std::string(relative_path) + " could not be read: " + std::string(error);
}

std::string disk_full_note(std::string_view disk, std::string_view error) {
    return "There was no room for its copy on the disk " + std::string(disk) + " of this computer (" +
           std::string(error) + "). Free some space on that disk, then try again.";
}

std::string copy_failure_note(std::string_view disk, std::string_view error) {
    return "Its copy could not be written to the disk " + std::string(disk) + " of this computer (" +
           std::string(error) + "). Check that disk, then try again.";
}

std::string too_large_note(std::string_view disk, std::uint64_t size, std::uint64_t largest) {
    return "It is too large for the disk " + std::string(disk) + " of this computer: its copy needs " +
           disk_size_text(size, true) + ", and that disk can hold at most " + disk_size_text(largest, false) +
           " of copies while it keeps space free for other programs. Move the temporary folder to a larger disk, "
           "then try again.";
}

void record_outcome(SendProgress& progress, FileResult result, std::optional<std::uint32_t> file) {
    progress.done.fetch_add(1);
    switch (result.state) {
        case FileState::have: progress.have.fetch_add(1); break;
        case FileState::sent: progress.sent.fetch_add(1); break;
        case FileState::skip: progress.skip.fetch_add(1); break;
        case FileState::refused: progress.refused.fetch_add(1); break;
        case FileState::failed: progress.failed.fetch_add(1); break;
        case FileState::gone: progress.gone.fetch_add(1); break;
    }
    std::lock_guard lock(progress.results_lock);
    progress.results.add(std::move(result), file);
}

namespace {

void wait_for_real(std::chrono::seconds wait, const std::atomic<bool>& stop) {
    wait_in_pieces(wait, [&stop] { return stop.load(); });
}

// A connection to the same ZARVO, with the same key, through the way a new search found.
std::shared_ptr<const Connection> find_way_again(const Connection& current) {
    const auto found = net::find_way(current.address);
    const auto* way = std::get_if<net::ReachWay>(&found);
    if (way == nullptr) return nullptr;
    auto client = net::client_for_way(*way, net::ClientProfile::Working);
    auto* made = std::get_if<std::shared_ptr<net::HttpClient>>(&client);
    if (made == nullptr) return nullptr;
    auto connection = std::make_shared<Connection>(current);
    connection->client = std::move(*made);
    return connection;
}

HoldWorld hold_world(RunContext& context) {
    const SendEnvironment& env = context.run.env;
    HoldWorld world;
    // One light request: whether ZARVO answers at all, through the connection in use.
    world.ask = [&context]() -> std::optional<ApiError> {
        const auto answer = get(*context.connection(), "/api/version");
        if (const ApiError* error = error_of(answer)) return *error;
        return std::nullopt;
    };
    world.wait = env.hold_wait ? env.hold_wait : wait_for_real;
    world.close_idle = [&context] {
        if (const auto connection = context.connection(); connection && connection->client)
            connection->client->close_idle_connections();
    };
    world.local_time = env.local_time ? env.local_time : platform::local_time_now;
    world.show = [&progress = context.progress](std::optional<std::string> line) {
        std::lock_guard lock(progress.hold_lock);
        progress.hold = std::move(line);
    };
    world.search_again = [&context] {
        const auto find = context.run.env.find_again ? context.run.env.find_again : find_way_again;
        const std::shared_ptr<const Connection> current = context.connection();
        if (auto found = find(*current)) {
            {
                std::lock_guard lock(context.progress.hold_lock);
                context.progress.way_found = found;
            }
            std::lock_guard lock(context.connection_lock);
            context.connection_now = std::move(found);
        }
    };
    return world;
}

// The run itself. `stop` is left as the caller set it: a pause asked for after the run was
// requested, but before its thread started, still ends it.
void run_requested(const SendRun& run) {
    // The computer stays awake until the run returns: ended, paused or stopped by a failure.
    const platform::PowerRequest awake(app_name, keep_awake_reason);
    SendProgress& progress = *run.progress;
    reset(progress, run.listing);
    RunContext context{
        run, progress, run.env.sleep ? run.env.sleep : Sleeper(sleep_for_real), make_temp_folder(run.env), {}, {}, {}};
    const auto* folder = std::get_if<std::filesystem::path>(&context.temp_folder);
    if (folder != nullptr) remove_leftover_copies(*folder);
    context.disk = platform::disk_name(folder != nullptr              ? *folder
                                       : !run.env.temp_folder.empty() ? run.env.temp_folder
                                                                      : platform::system_temp_folder());
    const std::vector<drive::ListedFile>& files = run.listing->files;
    CopyRoomWorld world;
    world.measure = [&context] { return context.measure(); };
    world.size_of = [&run, &files](std::uint32_t file) { return size_now(run, files[file]); };
    world.written = [folder, &files](std::uint32_t file) -> std::uint64_t {
        if (folder == nullptr) return 0;
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(
            *folder / platform::path_from_utf8(temp_copy_name(files[file].path)), ec);
        return ec ? 0 : size;
    };
    world.sleep = context.sleep;
    world.show_wait = [&progress](std::optional<std::string> line) {
        std::lock_guard lock(progress.room_wait_lock);
        progress.room_wait = std::move(line);
    };
    world.disk = context.disk;
    context.room = std::make_unique<CopyRoom>(std::move(world), progress.stop);
    context.connection_now = run.connection;
    context.hold = std::make_unique<OutageHold>(hold_world(context), progress.stop);

    if (!check_batches(context)) {
        progress.running.store(false);
        return;
    }
    // Reading starts only once the whole list has been checked. Reading threads of their own
    // read ahead of the uploads. With a pace, as many upload workers as may ever hold a file
    // are started, and the gate lets as many in as the pace says.
    UploadPace* pace = context.pace();
    const std::size_t worker_count = pace != nullptr
                                         ? static_cast<std::size_t>(std::max(pace->most_files_in_flight(), 1))
                                         : sending_workers;
    context.gate = std::make_unique<FlightGate>(
        pace != nullptr ? FlightGate::Allowed([pace] { return pace->files_in_flight(); })
                        : FlightGate::Allowed([] { return static_cast<int>(sending_workers); }));
    context.read_ahead = std::make_unique<ReadAhead>(reading_workers, read_ahead_copies);
    std::vector<std::thread> readers;
    readers.reserve(reading_workers);
    for (std::size_t i = 0; i < reading_workers; ++i)
        readers.push_back(spawn([&context] {
            reader_loop(context);
            context.read_ahead->reader_ended();
        }));
    std::vector<std::thread> workers;
    workers.reserve(worker_count);
    for (std::size_t i = 0; i < worker_count; ++i) workers.push_back(spawn([&context] { upload_loop(context); }));
    // The pace's own small requests, while the run's are too far apart to measure the queue.
    std::optional<PaceProbe> probe;
    if (pace != nullptr) probe.emplace(*pace, [&context] { ask_for_pace(context); });
    for (auto& reader : readers) reader.join();
    for (auto& worker : workers) worker.join();
    probe.reset();
    // Copies read for uploads that a pause or a failure of the key left untaken: not done
    // yet, and the next run reads them again.
    for (const ReadCopy& left : context.read_ahead->left_over())
        let_go(context, files[left.file], copy_path(context, files[left.file]));
    {
        std::lock_guard lock(progress.room_wait_lock);
        progress.room_wait.reset();
    }
    progress.running.store(false);
}

}  // namespace

void run_sending(const SendRun& run) {
    run.progress->stop.store(false);
    run_requested(run);
}

void start_sending_run(std::shared_ptr<const Connection> connection, std::int64_t shiftover_id,
                       std::filesystem::path drive_folder, std::shared_ptr<const drive::DriveListing> listing,
                       std::shared_ptr<SendProgress> progress, SendEnvironment env) {
    if (!connection || !listing || !progress) return;
    progress->stop.store(false);
    progress->running.store(true);
    auto run = std::make_shared<SendRun>(SendRun{std::move(connection), shiftover_id, std::move(drive_folder),
                                                 std::move(listing), std::move(progress), std::move(env)});
    spawn([run] { run_requested(*run); }).detach();
}

void pause_sending(SendProgress& progress) { progress.stop.store(true); }

}  // namespace shiftover::api
