#include "api/sending.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "drive/copy.h"
#include "drive/digest.h"
#include "drive/listing.h"
#include "platform/environment.h"
#include "platform/fatal.h"
#include "platform/file_open.h"
#include "platform/path_text.h"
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

// First in, first out: filled by the coordinator, emptied by the workers.
class WorkQueue {
public:
    void push(const drive::ListedFile& file) {
        std::lock_guard lock(lock_);
        files_.push_back(file);
    }
    std::optional<drive::ListedFile> pop() {
        std::lock_guard lock(lock_);
        if (files_.empty()) return std::nullopt;
        drive::ListedFile file = std::move(files_.front());
        files_.pop_front();
        return file;
    }

private:
    std::mutex lock_;
    std::deque<drive::ListedFile> files_;
};

struct RunContext {
    const SendRun& run;
    SendProgress& progress;
    Sleeper sleep;
    // Where the copies go, or why no such folder could be had.
    std::variant<std::filesystem::path, std::string> temp_folder;
    WorkQueue queue;
};

// A file's outcome, or the error that ended its handling.
using Handled = std::variant<FileResult, ApiError>;

drive::CopyOutcome copy_once(const RunContext& context, const std::filesystem::path& source,
                             const std::filesystem::path* copy) {
    if (copy == nullptr) return drive::CopyOutcome{std::nullopt, std::get<std::string>(context.temp_folder)};
    return drive::copy_and_hash(source, *copy, context.progress.stop);
}

Handled handle_file(const RunContext& context, const drive::ListedFile& file, const std::filesystem::path* copy) {
    const SendRun& run = context.run;
    SendProgress& progress = context.progress;
    const Connection& connection = *run.connection;

    const std::filesystem::path source = drive::resolve_listed_path(run.drive_folder, file.path);
    drive::CopyOutcome copied = copy_once(context, source, copy);
    for (std::size_t retry = 0; !copied.copy && retry < read_waits.size() && !progress.stop.load(); ++retry) {
        context.sleep(read_waits[retry]);
        copied = copy_once(context, source, copy);
    }
    if (!copied.copy) return ApiError{read_failure_note(copied.error), 0};
    const drive::FileCopy read = *copied.copy;

    auto checked = with_retries(
        [&] { return check_files(connection, run.shiftover_id, single_check_body(file, read.sha256)); },
        progress.stop, context.sleep);
    if (const ApiError* error = error_of(checked)) return *error;
    const std::vector<FileAnswer> items = read_check_items(std::get<Json>(checked));
    const FileAnswer item = items.empty() ? FileAnswer{} : items.front();
    if (item.state != "need") return result_from(item, file.path);

    auto uploaded = with_retries(
        [&]() -> ApiResult<Json> {
            auto opened = platform::open_for_reading(*copy);
            if (const auto* error = std::get_if<std::string>(&opened))
                return ApiError{copy_unreadable_message(file.path, *error), 0};
            return upload_document(connection, run.shiftover_id, file, read.size, read.sha256,
                                   std::move(std::get<platform::OpenFile>(opened)));
        },
        progress.stop, context.sleep);
    if (const ApiError* error = error_of(uploaded)) return *error;
    const FileAnswer answer = read_file_answer(std::get<Json>(uploaded));
    FileResult result = result_from(answer, file.path);
    if (result.client.empty()) result.client = item.client;
    if (result.state == FileState::sent) progress.bytes_sent.fetch_add(read.size);
    if (answer.changed) result.why = std::string(changed_note);
    return result;
}

void worker_loop(RunContext& context) {
    SendProgress& progress = context.progress;
    const auto* folder = std::get_if<std::filesystem::path>(&context.temp_folder);
    for (;;) {
        if (progress.stop.load()) return;
        std::optional<drive::ListedFile> file = context.queue.pop();
        if (!file) return;

        {
            std::lock_guard lock(progress.reading_lock);
            progress.reading.push_back(file->path);
        }
        std::optional<std::filesystem::path> copy;
        if (folder != nullptr) copy = *folder / platform::path_from_utf8(temp_copy_name(file->path));
        Handled handled = handle_file(context, *file, copy ? &*copy : nullptr);
        if (copy) {
            std::error_code ignored;
            std::filesystem::remove(*copy, ignored);
        }
        {
            std::lock_guard lock(progress.reading_lock);
            auto& reading = progress.reading;
            if (auto it = std::find(reading.begin(), reading.end(), file->path); it != reading.end())
                reading.erase(it);
        }

        if (auto* result = std::get_if<FileResult>(&handled)) {
            record_outcome(progress, std::move(*result));
        } else {
            const ApiError& error = std::get<ApiError>(handled);
            if (is_authorisation_failure(error))
                set_fatal(progress, error.message);
            else
                record_outcome(progress, failed_result(file->path, error.message));
        }
    }
}

void reset(SendProgress& progress, std::uint64_t total) {
    progress.done.store(0);
    progress.have.store(0);
    progress.sent.store(0);
    progress.bytes_sent.store(0);
    progress.skip.store(0);
    progress.refused.store(0);
    progress.failed.store(0);
    progress.total.store(total);
    progress.stop.store(false);
    {
        std::lock_guard lock(progress.results_lock);
        progress.results.clear();
    }
    {
        std::lock_guard lock(progress.fatal_lock);
        progress.fatal.reset();
    }
    progress.running.store(true);
}

std::variant<std::filesystem::path, std::string> make_temp_folder(const SendEnvironment& env) {
    if (env.temp_folder.empty())
        return platform::private_temp_folder(platform::system_temp_folder(), temp_folder_name);
    std::error_code ignored;  // a folder that cannot be made shows as each copy's failure
    std::filesystem::create_directories(env.temp_folder, ignored);
    return env.temp_folder;
}

// Checks the files in batches and queues those the server cannot place without their
// content. False when an authorisation failure ended the run.
bool check_batches(RunContext& context) {
    const SendRun& run = context.run;
    SendProgress& progress = context.progress;
    const std::vector<drive::ListedFile>& files = run.listing->files;

    std::unordered_map<std::string_view, const drive::ListedFile*> by_path;
    by_path.reserve(files.size());
    for (const auto& file : files) by_path.emplace(file.path, &file);

    for (std::size_t start = 0; start < files.size(); start += check_batch_size) {
        if (progress.stop.load()) break;
        const auto begin = files.begin() + static_cast<std::ptrdiff_t>(start);
        const auto end = files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), start + check_batch_size));
        const Json body = batch_check_body(std::vector<drive::ListedFile>(begin, end));

        auto answer = with_retries([&] { return check_files(*run.connection, run.shiftover_id, body); },
                                   progress.stop, context.sleep);
        if (const ApiError* error = error_of(answer)) {
            if (is_authorisation_failure(*error)) {
                set_fatal(progress, error->message);
            } else {
                for (auto it = begin; it != end; ++it) record_outcome(progress, failed_result(it->path, error->message));
            }
            if (progress.fatal_copy()) return false;
            continue;
        }
        for (const FileAnswer& item : read_check_items(std::get<Json>(answer))) {
            if (item.state == "hash") {
                if (!item.path) continue;
                if (auto found = by_path.find(*item.path); found != by_path.end()) context.queue.push(*found->second);
                continue;
            }
            record_outcome(progress, result_from(item, item.path.value_or(std::string())));
        }
    }
    return true;
}

}  // namespace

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
        if (error == nullptr || !is_transient_status(error->status) || repetition == request_waits.size() ||
            stop.load())
            return result;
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

void record_outcome(SendProgress& progress, FileResult result) {
    progress.done.fetch_add(1);
    switch (result.state) {
        case FileState::have: progress.have.fetch_add(1); break;
        case FileState::sent: progress.sent.fetch_add(1); break;
        case FileState::skip: progress.skip.fetch_add(1); break;
        case FileState::refused: progress.refused.fetch_add(1); break;
        case FileState::failed: progress.failed.fetch_add(1); break;
    }
    std::lock_guard lock(progress.results_lock);
    progress.results.push_back(std::move(result));
}

void run_sending(const SendRun& run) {
    SendProgress& progress = *run.progress;
    reset(progress, run.listing->files.size());
    RunContext context{run, progress, run.env.sleep ? run.env.sleep : Sleeper(sleep_for_real),
                       make_temp_folder(run.env), {}};

    if (!check_batches(context)) {
        progress.running.store(false);
        return;
    }
    // Reading starts only once the whole list has been checked.
    std::vector<std::thread> workers;
    workers.reserve(sending_workers);
    for (std::size_t i = 0; i < sending_workers; ++i) workers.push_back(spawn([&context] { worker_loop(context); }));
    for (auto& worker : workers) worker.join();
    progress.running.store(false);
}

void start_sending_run(std::shared_ptr<const Connection> connection, std::int64_t shiftover_id,
                       std::filesystem::path drive_folder, std::shared_ptr<const drive::DriveListing> listing,
                       std::shared_ptr<SendProgress> progress, SendEnvironment env) {
    if (!connection || !listing || !progress) return;
    progress->running.store(true);
    auto run = std::make_shared<SendRun>(SendRun{std::move(connection), shiftover_id, std::move(drive_folder),
                                                 std::move(listing), std::move(progress), std::move(env)});
    spawn([run] { run_sending(*run); }).detach();
}

void pause_sending(SendProgress& progress) { progress.stop.store(true); }

}  // namespace shiftover::api
