// The sending run's engine: the coordinator checks the listed files in batches, then starts
// the reading threads and the upload workers and joins them; each file's turn, from its copy
// taken off the shelf to its recorded outcome. What follows a failure is in sending_retry.cpp,
// the temporary copies in sending_copies.cpp.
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
#include "api/pace_probe.h"
#include "api/read_ahead.h"
#include "api/sending_run.h"
#include "drive/copy.h"
#include "drive/listing.h"
#include "net/config.h"
#include "platform/detached_thread.h"
#include "platform/fatal.h"
#include "platform/file_open.h"
#include "platform/path_text.h"
#include "platform/power_request.h"
#include "platform/temp_folder.h"

namespace shiftover::api {
namespace {
using namespace detail;

void sleep_for_real(std::chrono::seconds wait) { std::this_thread::sleep_for(wait); }

bool is_authorisation_failure(const ApiError& error) { return error.status == 401 || error.status == 403; }

void set_fatal(SendProgress& progress, const std::string& message) {
    {
        std::lock_guard lock(progress.fatal_lock);
        progress.fatal = message;
    }
    progress.stop.store(true);
}

template <class F>
std::thread spawn(F&& body) {
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error&) {
        platform::fatal_error("failed to spawn thread");
    }
}

// A file's outcome, the error that ended its handling, or a copy to make again later.
using Handled = std::variant<FileResult, ApiError, CopyDropped>;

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
        if (item.state != AnswerState::need) {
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
            if (item.state == AnswerState::hash) {
                if (file) context.room->push(*file);  // a path the listing does not hold gets no outcome
                continue;
            }
            record_outcome(progress, result_from(item, item.path.value_or(std::string())), file);
        }
    }
    return true;
}

}  // namespace

FileState state_of(AnswerState state) {
    switch (state) {
        case AnswerState::have: return FileState::have;
        case AnswerState::stored: return FileState::sent;
        case AnswerState::skip: return FileState::skip;
        case AnswerState::refused: return FileState::refused;
        case AnswerState::none:
        case AnswerState::hash:
        case AnswerState::need:
        case AnswerState::other: return FileState::failed;
    }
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
    platform::start_detached([run] { run_requested(*run); });
}

void pause_sending(SendProgress& progress) { progress.stop.store(true); }

}  // namespace shiftover::api
