// shiftover-bench send DIR --server URL --code CODE [...]: a whole move of the documents
// of DIR through the real sending engine, timed (or the firm's latest unfinished shiftover
// from this app continued, as "Continue it" does), with the references asked for: curl
// processes uploading the same files, no-op re-runs against their batch checks alone, a
// path of given delay and rate with one curl upload through it, an office sharing that
// path's uplink with the move, and the check at the end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "api/client.h"
#include "api/connect.h"
#include "api/connection_text.h"
#include "api/continue_offer.h"
#include "api/documents.h"
#include "api/endpoints.h"
#include "api/listing.h"
#include "api/lists.h"
#include "api/preview.h"
#include "api/report.h"
#include "api/report_file.h"
#include "api/sending.h"
#include "api/upload_pace.h"
#include "api/upload_speed.h"
#include "bench_registry.h"
#include "cmd_perf_common.h"
#include "delay_relay.h"
#include "drive/copy.h"
#include "drive/listing.h"
#include "move/check_import.h"
#include "move/connect.h"
#include "move/core.h"
#include "move/drive_step.h"
#include "move/finish.h"
#include "move/lists.h"
#include "move/sending.h"
#include "move_steps.h"
#include "office.h"
#include "office_stats.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/temp_folder.h"

namespace {

namespace api = shiftover::api;
namespace app = shiftover::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The steady clock never goes back, so a correction of the system's time during a run cannot
// distort a duration.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Always gives 1, so that a step can leave run_send with "return fail(...)"; wrong arguments leave
// with 2 instead.
int fail(const std::string& what) {
    std::fprintf(stderr, "send: %s\n", what.c_str());
    return 1;
}

void print_run(const char* label, const api::SendProgress& progress, double seconds) {
    std::printf("%s: %s\n", label, bench::run_summary(progress, seconds).c_str());
}

// The curl configuration of one upload of `source` as the document `path` of the shiftover.
void write_curl_upload(std::ostream& out, const api::Connection& connection, std::int64_t id, const std::string& path,
                       const fs::path& source, const shiftover::drive::FileCopy& copy,
                       std::optional<std::int64_t> mtime) {
    out << "url = \"" << api::endpoints::document_upload(connection.address, id, path, copy.size, copy.sha256, mtime)
        << "\"\nheader = \"authorization: Bearer " << connection.key
        << "\"\nheader = \"content-type: application/octet-stream\"\nheader = \"Expect:\"\nrequest = "
           "\"POST\"\nupload-file = \""
        << shiftover::platform::path_display(source) << "\"\noutput = \"/dev/null\"\nfail\nsilent\n";
}

std::optional<double> curl_reference(const api::Connection& connection, std::int64_t id, const fs::path& folder,
                                     const shiftover::drive::DriveListing& listing, std::size_t files,
                                     std::size_t processes) {
    const auto private_folder = shiftover::platform::private_temp_folder(shiftover::platform::system_temp_folder(),
                                                                         "Tallowick Shiftover bench");
    if (!std::holds_alternative<fs::path>(private_folder)) return std::nullopt;
    const fs::path scratch = std::get<fs::path>(private_folder);
    std::vector<std::ofstream> configs;
    std::vector<fs::path> config_paths;
    for (std::size_t i = 0; i < processes; ++i) {
        config_paths.push_back(scratch / shiftover::platform::path_from_utf8("curl-" + std::to_string(i) + ".conf"));
        configs.emplace_back(config_paths.back(), std::ios::binary | std::ios::trunc);
    }
    std::atomic<bool> stop{false};
    const fs::path copy = scratch / "hash-only";
    const fs::path twins = scratch / "twins";
    fs::create_directories(twins);
    for (std::size_t i = 0; i < files; ++i) {
        const auto& file = listing.files[i];
        // A twin of the document with its first byte changed: the server keeps each content
        // once, so the same bytes would be spared the writing the engine's upload paid for.
        const fs::path source = twins / shiftover::platform::path_from_utf8(std::to_string(i));
        {
            std::ifstream in(shiftover::drive::resolve_listed_path(folder, file.path), std::ios::binary);
            std::ofstream out(source, std::ios::binary | std::ios::trunc);
            std::vector<char> buffer(1 << 20);
            bool first = true;
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
                if (first) buffer[0] = static_cast<char>(~buffer[0]);
                first = false;
                out.write(buffer.data(), in.gcount());
            }
        }
        const auto hashed = shiftover::drive::copy_and_hash(source, copy, stop);
        if (!hashed.copy) return std::nullopt;
        const auto slash = file.path.find('/');
        const std::string path = file.path.substr(0, slash) + "/curl reference" + file.path.substr(slash);
        std::ofstream& out = configs[i % processes];
        if (i >= processes) out << "next\n";  // between requests, not after the last
        write_curl_upload(out, connection, id, path, source, *hashed.copy, file.mtime);
    }
    std::error_code ignored;
    fs::remove(copy, ignored);
    for (auto& out : configs) out.close();

    std::vector<std::thread> runners;
    std::vector<std::optional<bench::perf::Timing>> timings(processes);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < processes; ++i)
        runners.emplace_back([&, i] {
            timings[i] = bench::perf::run_timed({"curl", "-K", shiftover::platform::path_display(config_paths[i])});
        });
    for (auto& runner : runners) runner.join();
    const double wall = seconds_since(start);
    for (const auto& path : config_paths) fs::remove(path, ignored);  // they hold the key
    fs::remove_all(twins, ignored);
    for (const auto& timing : timings)
        if (!timing) return std::nullopt;
    return wall;
}

// One curl upload of `file` through the path: what the path itself carries. It is sent
// as a document of the first account folder with a digest that does not match, so that
// the server reads every byte and then stores nothing: no disk write is timed. Bytes per
// second from the moment the connection was ready until the answer, or nothing.
std::optional<double> curl_one_file(const api::Connection& connection, std::int64_t id, const std::string& account,
                                    const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size == 0) return std::nullopt;
    const std::string url = api::endpoints::document_upload(connection.address, id, account + "/link reference.bin",
                                                            size, std::string(64, '0'), std::nullopt);
    const auto private_folder = shiftover::platform::private_temp_folder(shiftover::platform::system_temp_folder(),
                                                                         "Tallowick Shiftover bench");
    if (!std::holds_alternative<fs::path>(private_folder)) return std::nullopt;
    const fs::path config = std::get<fs::path>(private_folder) / "curl-one.conf";
    {
        std::ofstream out(config, std::ios::binary | std::ios::trunc);
        out << "url = \"" << url << "\"\nheader = \"authorization: Bearer " << connection.key
            << "\"\nheader = \"content-type: application/octet-stream\"\nheader = \"Expect:\"\nrequest = \"POST\"\n"
            << "upload-file = \"" << shiftover::platform::path_display(file) << "\"\noutput = \"/dev/null\"\nsilent\n"
            << "write-out = \"%{http_code} %{size_upload} %{time_pretransfer} %{time_total}\"\n";
    }
    const auto written = bench::perf::run_captured({"curl", "-K", shiftover::platform::path_display(config)});
    fs::remove(config, error);  // it holds the key
    if (!written) return std::nullopt;
    int status = 0;
    double uploaded = 0, ready = 0, total = 0;
    if (std::sscanf(written->c_str(), "%d %lf %lf %lf", &status, &uploaded, &ready, &total) != 4 || status != 400 ||
        uploaded < static_cast<double>(size) || total <= ready)
        return std::nullopt;
    return uploaded / (total - ready);
}

// Where a run's time goes on a limited path, sampled every millisecond: the link sending,
// or, while it is idle, what stands in its way.
class TimeSplit {
public:
    // Keeps references to both arguments and reads them from its own thread, so the relay and the
    // progress must outlive this object or at least its stop().
    TimeSplit(const bench::DelayRelay& relay, api::SendProgress& progress) : relay_(relay), progress_(progress) {
        sampler_ = std::thread([this] {
            // Each pass takes a sample and then sleeps, so the gap is a little over a millisecond.
            // The shares are therefore counted in samples, not in elapsed time.
            while (!done_.load()) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~TimeSplit() { stop(); }
    TimeSplit(const TimeSplit&) = delete;
    TimeSplit& operator=(const TimeSplit&) = delete;

    // Ends the sampling and waits for the thread. It may be called again, as the destructor does,
    // since a joined thread is no longer joinable.
    void stop() {
        if (sampler_.joinable()) {
            done_.store(true);
            sampler_.join();
        }
    }

    void print() const {
        const double all = static_cast<double>(std::max<std::uint64_t>(1, samples_));
        const auto share = [&](std::uint64_t n) { return 100.0 * static_cast<double>(n) / all; };
        std::printf(
            "where the time goes (share of the run, sampled each ms):\n"
            "  link sending                                   %5.1f %%\n"
            "  link idle, no file in the workers' hands       %5.1f %%  (checks before reading, the last files)\n"
            "  link idle, requests waiting for their answer   %5.1f %%  (round trips)\n"
            "  link idle, files in hand, nothing on the wire  %5.1f %%  (reading and hashing)\n"
            "  files in the workers' hands, on average        %5.2f\n",
            share(busy_), share(no_file_), share(waiting_), share(reading_), static_cast<double>(in_hand_) / all);
    }

private:
    void sample() {
        const std::size_t in_hand = progress_.reading_copy().size();
        const bench::RelayMoment moment = relay_.moment();
        ++samples_;
        in_hand_ += in_hand;
        if (moment.up_busy)
            ++busy_;
        else if (in_hand == 0)
            ++no_file_;
        else if (moment.waiting > 0 || moment.sending > 0)
            ++waiting_;
        else
            ++reading_;
    }

    const bench::DelayRelay& relay_;
    api::SendProgress& progress_;  // only its reading list is read, under its lock
    std::atomic<bool> done_{false};
    // Written by the sampling thread alone. in_hand_ is a sum over all samples, which print()
    // divides into an average.
    std::uint64_t samples_ = 0, busy_ = 0, no_file_ = 0, waiting_ = 0, reading_ = 0, in_hand_ = 0;
    std::thread sampler_;
};

// The run second by second on a limited path: what the move carried, the rate the pace
// held it to, its files in flight and the queueing delay it saw, and the office's round trip.
class PaceSeries {
public:
    PaceSeries(const bench::DelayRelay& relay, const api::UploadPace& pace, const bench::Office* office)
        : relay_(relay), pace_(pace), office_(office) {
        sampler_ = std::thread([this] {
            std::unique_lock guard(lock_);
            const auto start = Clock::now();
            auto last = relay_.totals(0).up_bytes;
            for (int second = 1;
                 !changed_.wait_until(guard, start + std::chrono::seconds(second), [&] { return done_; }); ++second) {
                const auto carried = relay_.totals(0).up_bytes;
                const api::PaceView view = pace_.view();
                Row row{second, static_cast<double>(carried - last) * 8 / 1e6, {}, view.files_in_flight, {}, {}};
                last = carried;
                if (view.bytes_per_second) row.pace_mbit = *view.bytes_per_second * 8 / 1e6;
                if (view.queueing_delay)
                    row.queue_ms = std::chrono::duration<double, std::milli>(*view.queueing_delay).count();
                if (office_) {
                    const auto trips = office_->round_trips(Clock::now() - std::chrono::seconds(1), Clock::now());
                    if (!trips.empty()) row.office_ms = bench::quantile(trips, 0.5);
                }
                rows_.push_back(row);
            }
        });
    }
    ~PaceSeries() { stop(); }
    PaceSeries(const PaceSeries&) = delete;
    PaceSeries& operator=(const PaceSeries&) = delete;

    // done_ is set under the lock so that the thread cannot miss it between testing the condition
    // and going to sleep. A second call finds nothing left to join.
    void stop() {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        changed_.notify_all();
        if (sampler_.joinable()) sampler_.join();
    }

    void print() const {
        const auto value = [](const std::optional<double>& v, int decimals) {
            return v ? bench::perf::fixed(*v, decimals) : std::string("-");
        };
        std::printf(
            "series, each second: s, the move's Mbit/s carried, the pace's Mbit/s (- not limited), files in "
            "flight, queueing delay seen by the pace ms, the office's round trip ms\n");
        for (const auto& row : rows_)
            std::printf("series %d %.2f %s %d %s %s\n", row.second, row.carried_mbit, value(row.pace_mbit, 2).c_str(),
                        row.in_flight, value(row.queue_ms, 1).c_str(), value(row.office_ms, 1).c_str());
    }

private:
    // One printed line. An empty pace means not limited, an empty queueing delay that the pace had
    // none to tell, an empty office value that there was no office or no round trip in that
    // second.
    struct Row {
        int second;
        double carried_mbit;
        std::optional<double> pace_mbit;
        int in_flight;
        std::optional<double> queue_ms;
        std::optional<double> office_ms;
    };
    const bench::DelayRelay& relay_;
    const api::UploadPace& pace_;
    const bench::Office* office_;
    // Guards done_ and rows_ while the thread runs.
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    std::vector<Row> rows_;
    std::thread sampler_;
};

// The part of a run the link's figures are taken from: from `warm_up` seconds after the
// start until the run ends or, with `seconds`, until then, when the run is paused.
class MoveWindow {
public:
    MoveWindow(const bench::DelayRelay* relay, Clock::time_point start, long warm_up, long seconds,
               api::SendProgress& progress)
        : relay_(relay), from_(start), to_(start) {
        from_totals_ = to_totals_ = snapshot();
        timer_ = std::thread([this, start, warm_up, seconds, &progress] {
            std::unique_lock guard(lock_);
            const auto opens = start + std::chrono::seconds(warm_up);
            if (warm_up > 0 && !changed_.wait_until(guard, opens, [&] { return ended_; })) {
                from_ = Clock::now();
                from_totals_ = snapshot();
            }
            if (seconds > 0 &&
                !changed_.wait_until(guard, start + std::chrono::seconds(seconds), [&] { return ended_; })) {
                close();
                failed_before_pause_ = progress.failed.load();
                paused_ = true;
                api::pause_sending(progress);
            }
        });
    }
    ~MoveWindow() { ended(); }
    MoveWindow(const MoveWindow&) = delete;
    MoveWindow& operator=(const MoveWindow&) = delete;

    // The run has returned.
    void ended() {
        {
            std::lock_guard guard(lock_);
            // Closes the window at the end of the run, unless the timed pause has done so or an
            // earlier call did. The destructor's call thus moves nothing.
            if (!ended_ && !paused_) close();
            ended_ = true;
        }
        changed_.notify_all();
        // After this join the times, totals and counts no longer change, so the getters below read
        // them without the lock. Use them only once ended() has been called.
        if (timer_.joinable()) timer_.join();
    }

    bool paused() const { return paused_; }
    // Files that had failed when the run was paused.
    std::uint64_t failed_before_pause() const { return failed_before_pause_; }
    double seconds() const { return std::chrono::duration<double>(to_ - from_).count(); }
    double start_seconds(Clock::time_point start) const { return std::chrono::duration<double>(from_ - start).count(); }
    Clock::time_point from() const { return from_; }
    Clock::time_point to() const { return to_; }
    // Bytes the route carried up in the window.
    double up_bytes(std::size_t route) const {
        // Route 0 is the move, route 1 the office. Both snapshots have two entries, so no other
        // index is allowed.
        return static_cast<double>(to_totals_[route].up_bytes - from_totals_[route].up_bytes);
    }

private:
    std::vector<bench::RelayTotals> snapshot() const {
        // Two zeroed entries keep both route numbers valid when there is no relay.
        if (!relay_) return {{}, {}};
        return {relay_->totals(0), relay_->totals(1)};
    }
    // The caller holds lock_, as the timer thread and ended() could otherwise both write the end
    // of the window.
    void close() {
        to_ = Clock::now();
        to_totals_ = snapshot();
    }

    const bench::DelayRelay* relay_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::atomic<bool> paused_{false};
    std::uint64_t failed_before_pause_ = 0;
    Clock::time_point from_, to_;
    std::vector<bench::RelayTotals> from_totals_, to_totals_;
    std::thread timer_;
};

// The link's figures in the window: the move's share of the link, the office's bulk
// upload's, and the delay the move added to the office's small requests. The last line
// holds them all for scripts.
void print_window(const MoveWindow& window, Clock::time_point start, double link_bytes, const bench::Office* office,
                  Clock::time_point idle_from, Clock::time_point idle_to) {
    const double seconds = window.seconds();
    if (seconds <= 0) return;
    const double move_rate = window.up_bytes(0) / seconds;
    std::printf("window: %.1f s, from %.1f s after the start of the move\n", seconds, window.start_seconds(start));
    std::printf("  the move carried %.2f Mbit/s up (documents, requests, headers and TLS): %.3f of the link\n",
                move_rate * 8 / 1e6, move_rate / link_bytes);
    std::string figures = "figures: move_mbit=" + bench::perf::fixed(move_rate * 8 / 1e6, 3) +
                          " move_share=" + bench::perf::fixed(move_rate / link_bytes, 4);
    if (office) {
        const double office_rate = window.up_bytes(1) / seconds;
        const auto delay = bench::added_delay(office->round_trips(idle_from, idle_to),
                                              office->round_trips(window.from(), window.to()));
        std::printf("  the office carried %.2f Mbit/s up: %.3f of the link\n", office_rate * 8 / 1e6,
                    office_rate / link_bytes);
        std::printf(
            "  the office's small requests, idle link: round trip median %.1f ms, 95th percentile %.1f ms "
            "(%zu requests)\n",
            delay.idle.median, delay.idle.p95, delay.idle.count);
        std::printf("  beside the move: round trip median %.1f ms, 95th percentile %.1f ms (%zu requests)\n",
                    delay.busy.median, delay.busy.p95, delay.busy.count);
        std::printf("  delay the move added: median %.1f ms, 95th percentile %.1f ms\n", delay.added.median,
                    delay.added.p95);
        figures += " office_mbit=" + bench::perf::fixed(office_rate * 8 / 1e6, 3) +
                   " office_share=" + bench::perf::fixed(office_rate / link_bytes, 4) +
                   " added_median_ms=" + bench::perf::fixed(delay.added.median, 1) +
                   " added_p95_ms=" + bench::perf::fixed(delay.added.p95, 1) +
                   " requests=" + std::to_string(delay.busy.count);
    }
    std::printf("%s\n", figures.c_str());
}

// The report of the run just made, the same file as "Save a report" writes, at `file`.
std::optional<std::string> write_run_report(api::SendProgress& progress, const std::string& file) {
    if (auto error = api::write_report(shiftover::platform::path_from_utf8(file),
                                       api::plan_report(progress.results_snapshot())))
        return api::report_failed_message(*error);
    std::printf("report: %s\n", file.c_str());
    return std::nullopt;
}

// Drives the move's core as the window's frames do: each step's action, then ticks until the
// state it leads to. The bench's figures are taken around it, never in its place.
struct Mover {
    app::AppState& state;
    // Called before each effect the core carries out.
    app::EffectHook before{};
    std::optional<Clock::time_point> check_started{};

    void tick() {
        app::tick(state, [this](app::AppState& s, app::Effect effect) {
            if (effect == app::Effect::check) check_started = Clock::now();
            if (before) before(s, effect);
        });
    }
    // Ticks until no task runs; false when the step ended with a message.
    bool until_idle() {
        tick();
        while (state.busy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            tick();
        }
        return !state.page_message;
    }
    // Ticks until the run has ended; the seconds from `start` to its end.
    double until_run_ended(Clock::time_point start) {
        while (state.run.progress->running.load()) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double seconds = seconds_since(start);
        tick();
        return seconds;
    }
    double check_seconds() const { return check_started ? seconds_since(*check_started) : 0.0; }
    std::string failure() const { return state.page_message.value_or("the move did not reach its next step"); }
};

struct SendOptions {
    std::string folder, server, code;
    long again = 0;
    long curl = 0;
    bool curl_first = false;
    long curl_files = 0;  // 0: every file
    long delay_ms = 0;
    double up_mbit = 0, down_mbit = 0;
    long queue_ms = 25;
    std::string link_reference;
    bool office = false;       // the office's small requests beside the move
    bool office_bulk = false;  // and its bulk upload
    long idle_seconds = 3;     // the office alone on the link first, for its idle round trip
    long seconds = 0;          // 0: the whole move; else the move is paused after that long
    long warm_up = 0;          // the figures of the link are taken from then on
    bool check = false;
    bool continue_move = false;
    std::vector<std::string> lists;  // export files added on the lists step, as the user adds them
    std::string report;              // where the last run's report goes, as "Save a report" writes it
    // The upload speed, as the Move page's choice: full speed unless asked otherwise.
    api::UploadSpeed upload{api::SpeedMode::full, 20.0, false};
    // Kept here instead of failing in parse(), so that run_send can print the reason and not just
    // the usage line.
    std::string upload_error;  // why the --upload value was refused
};

// "full", "auto", or a limit in Mbit/s as the Move page takes it; the reason it is refused.
std::variant<api::UploadSpeed, std::string> parse_upload(const std::string& text) {
    if (text == "full") return api::UploadSpeed{api::SpeedMode::full, 20.0, false};
    if (text == "auto") return api::UploadSpeed{api::SpeedMode::automatic, 20.0, false};
    // The same reading of a speed as the Move page uses, so its message can be passed on with the
    // option's name in front.
    const auto mbit = api::parse_mbit(text);
    if (const auto* error = std::get_if<api::MbitError>(&mbit))
        return "--upload takes full, auto or a speed in Mbit/s; \"" + text + "\" is none of them. " +
               std::string(error->message);
    return api::UploadSpeed{api::SpeedMode::at_most, std::get<double>(mbit), false};
}

std::string upload_text(const api::UploadSpeed& speed) {
    switch (speed.mode) {
        case api::SpeedMode::full: return "full speed";
        case api::SpeedMode::automatic: return "automatic (leave room for the office)";
        case api::SpeedMode::at_most: return "at most " + bench::perf::fixed(speed.mbit, 1) + " Mbit/s";
    }
    // Each mode has returned above; this line is there for a value that is none of the
    // enumerators. With no default case, a compiler can warn when a new mode is left out.
    return "";
}

void print_pace(const api::UploadPace& pace) {
    const api::PaceView view = pace.view();
    std::printf("pace now: %s, %d files in flight", upload_text(pace.chosen()).c_str(), view.files_in_flight);
    if (view.bytes_per_second)
        std::printf(", held to %.2f Mbit/s", *view.bytes_per_second * 8 / 1e6);
    else
        std::printf(", not limited");
    if (view.queueing_delay)
        std::printf(", queueing delay %.1f ms",
                    std::chrono::duration<double, std::milli>(*view.queueing_delay).count());
    std::printf("\n");
}

std::optional<SendOptions> parse(const std::vector<std::string>& args) {
    SendOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        const auto number = [&] { return std::strtol(args[++i].c_str(), nullptr, 10); };
        if (args[i] == "--server" && value)
            o.server = args[++i];
        else if (args[i] == "--code" && value)
            o.code = args[++i];
        else if (args[i] == "--again" && value)
            o.again = number();
        else if (args[i] == "--curl" && value)
            o.curl = number();
        else if (args[i] == "--curl-first")
            o.curl_first = true;
        else if (args[i] == "--curl-files" && value)
            o.curl_files = number();
        else if (args[i] == "--delay-ms" && value)
            o.delay_ms = number();
        else if (args[i] == "--up-mbit" && value)
            o.up_mbit = std::strtod(args[++i].c_str(), nullptr);
        else if (args[i] == "--down-mbit" && value)
            o.down_mbit = std::strtod(args[++i].c_str(), nullptr);
        else if (args[i] == "--queue-ms" && value)
            o.queue_ms = number();
        else if (args[i] == "--link-reference" && value)
            o.link_reference = args[++i];
        else if (args[i] == "--office")
            o.office = true;
        else if (args[i] == "--office-bulk")
            o.office = o.office_bulk = true;
        else if (args[i] == "--idle-seconds" && value)
            o.idle_seconds = number();
        else if (args[i] == "--seconds" && value)
            o.seconds = number();
        else if (args[i] == "--warm-up" && value)
            o.warm_up = number();
        else if (args[i] == "--check")
            o.check = true;
        else if (args[i] == "--continue")
            o.continue_move = true;
        else if (args[i] == "--list" && value)
            o.lists.push_back(args[++i]);
        else if (args[i] == "--report" && value)
            o.report = args[++i];
        else if (args[i] == "--upload" && value) {
            auto upload = parse_upload(args[++i]);
            if (auto* error = std::get_if<std::string>(&upload))
                o.upload_error = *error;
            else
                o.upload = std::get<api::UploadSpeed>(upload);
        } else if (o.folder.empty())
            o.folder = args[i];
        else
            return std::nullopt;
    }
    if (o.folder.empty() || o.again < 0 || o.curl < 0 || o.curl_files < 0 || o.delay_ms < 0 || o.up_mbit < 0 ||
        o.down_mbit < 0 || o.queue_ms <= 0)
        return std::nullopt;
    if (!o.link_reference.empty() && o.up_mbit <= 0) return std::nullopt;
    if (o.office && (o.up_mbit <= 0 || o.idle_seconds <= 0)) return std::nullopt;
    if (o.seconds < 0 || o.warm_up < 0 || (o.seconds > 0 && o.warm_up >= o.seconds)) return std::nullopt;
    return o;
}

constexpr const char* send_usage =
    "DIR --server URL --code CODE [--again N] [--curl P [--curl-first] [--curl-files N]] "
    "[--delay-ms D [--up-mbit R] [--down-mbit R] [--queue-ms Q] [--link-reference FILE] [--office | --office-bulk] "
    "[--idle-seconds S]] [--seconds S [--warm-up W]] [--check] [--continue] [--list FILE]... [--report FILE] "
    "[--upload full|auto|MBIT]";

int run_send(const std::vector<std::string>& args) {
    const auto options = parse(args);
    auto address = options ? api::normalise_address(options->server) : std::nullopt;
    const auto normal_code = options ? api::normalise_code(options->code) : std::nullopt;
    if (options && !options->upload_error.empty()) {
        std::fprintf(stderr, "send: %s\n", options->upload_error.c_str());
        return 2;
    }
    if (!options || !address || !normal_code) {
        std::fprintf(stderr, "usage: shiftover-bench send %s\n", send_usage);
        return 2;
    }
    const SendOptions& o = *options;
    const fs::path folder = shiftover::platform::path_from_utf8(o.folder);

    // A long path: everything goes through a relay holding each piece D ms each way, and
    // pacing it through a link of the given rate.
    std::unique_ptr<bench::DelayRelay> relay;
    const double up_bytes = o.up_mbit * 1e6 / 8;
    if (o.delay_ms > 0 || o.up_mbit > 0 || o.down_mbit > 0) {
        const auto colon = address->rfind(':');
        const long port = colon == std::string::npos ? 0 : std::strtol(address->c_str() + colon + 1, nullptr, 10);
        if (port <= 0 || port > 65535 || address->find("127.0.0.1") == std::string::npos)
            return fail("a path needs a server on 127.0.0.1 with its port in the address");
        bench::PathShape shape{std::chrono::milliseconds(o.delay_ms), up_bytes, o.down_mbit * 1e6 / 8,
                               std::chrono::milliseconds(o.queue_ms)};
        relay = std::make_unique<bench::DelayRelay>(static_cast<std::uint16_t>(port), shape);
        *address = address->substr(0, colon + 1) + std::to_string(relay->port());
        std::printf("through a relay adding %ld ms each way", o.delay_ms);
        if (o.up_mbit > 0) std::printf(", %.0f Mbit/s up", o.up_mbit);
        if (o.down_mbit > 0) std::printf(", %.0f Mbit/s down", o.down_mbit);
        if (o.up_mbit > 0 || o.down_mbit > 0) std::printf(" behind a router buffer of %ld ms", o.queue_ms);
        std::printf(": %s\n", address->c_str());
    }
    // The office: its own route through the same link to an endpoint of its own.
    std::unique_ptr<bench::OfficeEndpoint> office_endpoint;
    std::unique_ptr<bench::Office> office;
    if (o.office) {
        office_endpoint = std::make_unique<bench::OfficeEndpoint>();
        office = std::make_unique<bench::Office>(relay->add_route(office_endpoint->port()));
    }

    // The move itself is the wizard's: its core, driven without a window. The bench only looks
    // on and adds its figures.
    app::AppState state = app::construct_with({});
    state.run.upload_pace->choose(o.upload);
    Mover mover{state};
    state.connect.address_text = *address;
    state.connect.code_text = *normal_code;
    app::connect_pressed(state);
    if (!mover.until_idle()) return fail(mover.failure());
    if (state.step == app::Step::Connect && !state.move.pending_shiftover) return fail(mover.failure());

    // "Continue it" on the offer of the firm's latest unfinished shiftover from this app, or
    // "Start again".
    if (const auto& summary = state.move.pending_shiftover) {
        if (o.continue_move) {
            std::printf("continuing shiftover %lld (%s)\n", static_cast<long long>(summary->id),
                        api::is_importing(*summary) ? "importing" : "draft");
            app::continue_it(state);
            if (!mover.until_idle()) return fail(mover.failure());
        } else {
            app::start_again(state);
        }
    } else if (o.continue_move) {
        std::printf("no shiftover to continue: a new one is started\n");
    }

    // The lists step, as the user adds the export files: those given, or for a shiftover that
    // has no Accounts list yet, one naming each account folder of DIR.
    if (state.step == app::Step::Lists) {
        std::vector<std::string> lists = o.lists;
        const fs::path scratch = shiftover::platform::system_temp_folder() /
                                 shiftover::platform::path_from_utf8("shiftover-bench-accounts-" +
                                                                     std::to_string(shiftover::platform::process_id()));
        if (lists.empty() && !app::can_leave_lists(state)) {
            auto written = bench::write_accounts_list(bench::account_folders(folder), scratch);
            if (auto* error = std::get_if<std::string>(&written)) return fail(*error);
            lists.push_back(shiftover::platform::path_display(std::get<fs::path>(written)));
        }
        if (!lists.empty()) {
            app::lists_chosen(state, lists);
            const bool added = mover.until_idle();
            std::error_code ignored;
            fs::remove_all(scratch, ignored);
            if (!added) return fail(mover.failure());
        }
        app::leave_lists(state);
        if (state.step != app::Step::Drive) return fail("the lists hold no Accounts list");
    }

    // The Drive step: DIR, listed "anyway" (a bench's folder need not look like TaxDome Drive),
    // and put to ZARVO. A continued import sends as soon as ZARVO has the listing.
    app::show_drive_folder(state, folder);
    state.drive.list_anyway = true;
    const bool continued_import = state.move.continuing;
    auto start = Clock::now();
    app::list_pressed(state);
    if (state.page_message) return fail(*state.page_message);

    // What the bench measures before the run, once the shiftover is imported: the path's own
    // rate, curl before the engine, the office alone on the link. Then the run's samplers.
    std::optional<double> link_rate;
    std::optional<double> reference_wall;
    Clock::time_point idle_from{}, idle_to{};
    const auto totals_before = relay ? relay->totals() : bench::RelayTotals{};
    std::unique_ptr<TimeSplit> split;
    std::unique_ptr<MoveWindow> window;
    std::unique_ptr<PaceSeries> series;
    std::optional<std::string> failed_before;
    std::size_t curl_files = 0;
    bool run_started = false;
    mover.before = [&](app::AppState& s, app::Effect effect) {
        if (effect != app::Effect::send || run_started || failed_before) return;
        run_started = true;
        const auto& connection = *s.connect.connection;
        const std::int64_t id = *s.move.shiftover_id;
        const auto& listing = s.move.drive.listing->listing;
        if (!continued_import) std::printf("shiftover %lld imported\n", static_cast<long long>(id));
        // The drive is not read before the move: on a cloud drive each first read is a
        // download, and the move's figures include them, as a real move's time does.
        if (!o.link_reference.empty()) {
            const auto account = bench::account_names(listing).front();
            link_rate = curl_one_file(connection, id, account, shiftover::platform::path_from_utf8(o.link_reference));
            if (!link_rate) {
                failed_before = "the curl upload through the path failed";
                return;
            }
            std::printf("reference: one curl upload of %s through the path: %.2f MB/s, %.1f %% of the %.0f Mbit/s up\n",
                        o.link_reference.c_str(), *link_rate / 1e6, 100 * *link_rate / up_bytes, o.up_mbit);
        }
        curl_files = o.curl_files > 0
                         ? std::min<std::size_t>(listing.files.size(), static_cast<std::size_t>(o.curl_files))
                         : listing.files.size();
        if (o.curl > 0 && o.curl_first) {
            reference_wall = curl_reference(connection, id, listing.folder, listing, curl_files,
                                            static_cast<std::size_t>(o.curl));
            if (!reference_wall) {
                failed_before = "the curl reference failed";
                return;
            }
        }
        if (office) {
            office->start_requests();
            idle_from = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
            idle_to = Clock::now();
            if (o.office_bulk) office->start_bulk();
        }
        std::printf("upload: %s\n", upload_text(o.upload).c_str());
        auto& progress = *s.run.progress;
        if (relay && up_bytes > 0 && !office) split = std::make_unique<TimeSplit>(*relay, progress);
        start = Clock::now();
        window = std::make_unique<MoveWindow>(relay.get(), start, o.warm_up, o.seconds, progress);
        if (relay && up_bytes > 0) series = std::make_unique<PaceSeries>(*relay, *s.run.upload_pace, office.get());
    };
    if (!mover.until_idle()) return fail(mover.failure());
    const auto& listed = state.move.drive.listing;
    if (!listed) return fail(mover.failure());
    std::printf("listed %zu files and put the listing in %.3f s\n", listed->listing.files.size(), seconds_since(start));
    for (const auto& note : listed->listing.notes) std::printf("note: %s\n", note.c_str());

    // Check and import: the preview worked out, and "Import" pressed, whose outcome starts
    // the run.
    if (state.step == app::Step::Drive && !state.move.continuing) {
        app::leave_drive(state);
        if (!mover.until_idle()) return fail(mover.failure());
        if (!state.move.import.preview) return fail(mover.failure());
        app::import_confirmed(state);
        if (!mover.until_idle()) return fail(mover.failure());
    }
    if (failed_before) return fail(*failed_before);
    if (!run_started) return fail(mover.failure());

    auto& progress = *state.run.progress;
    const double first = mover.until_run_ended(start);
    window->ended();
    if (series) series->stop();
    if (split) split->stop();
    if (office) office->stop_bulk();
    print_run("run", progress, first);
    print_pace(*state.run.upload_pace);
    // The run reports the files the timed pause cut off (being uploaded or read) as failed;
    // a failure before the pause is one.
    std::uint64_t cut_off = 0;
    if (window->paused()) {
        cut_off = progress.failed.load() - window->failed_before_pause();
        const auto results = progress.results_snapshot();
        std::map<std::string, std::uint64_t> notes;  // of every failure, by note
        for (const auto& outcome : results.outcomes)
            if (outcome.state == api::FileState::failed)
                ++notes[outcome.why < results.texts.size() ? results.texts[outcome.why] : std::string()];
        std::printf("the move was paused after %ld s, as asked; %llu files cut off by the pause, %llu failed before\n",
                    o.seconds, static_cast<unsigned long long>(cut_off),
                    static_cast<unsigned long long>(window->failed_before_pause()));
        for (const auto& [note, count] : notes)
            std::printf("failed: %llu files: %s\n", static_cast<unsigned long long>(count), note.c_str());
    }
    if (relay && up_bytes > 0 && (o.seconds > 0 || o.warm_up > 0 || office))
        print_window(*window, start, up_bytes, office.get(), idle_from, idle_to);
    if (series) series->print();
    if (!o.report.empty()) {
        if (const auto error = write_run_report(progress, o.report)) return fail(*error);
    }
    const double sent_rate = static_cast<double>(progress.sent.load()) / first;
    const double byte_rate = static_cast<double>(progress.bytes_sent.load()) / first;
    std::printf("rate: %.1f files/s, %.2f MB/s\n", sent_rate, byte_rate / 1e6);

    if (relay && up_bytes > 0 && !window->paused()) {
        const auto totals = relay->totals();
        const double carried = static_cast<double>(totals.up_bytes - totals_before.up_bytes);
        std::printf(
            "link use: documents %.2f MB/s against the %.0f Mbit/s up (%.2f MB/s), ratio %.2f (goal at least "
            "0.90)%s\n",
            byte_rate / 1e6, o.up_mbit, up_bytes / 1e6, byte_rate / up_bytes,
            link_rate
                ? (", against what one curl upload reached: " + bench::perf::fixed(byte_rate / *link_rate, 2)).c_str()
                : "");
        std::printf(
            "  bytes carried up %.1f MB for %.1f MB of documents (%.1f %% requests, headers and TLS); %llu "
            "connections opened in all\n",
            carried / 1e6, static_cast<double>(progress.bytes_sent.load()) / 1e6,
            100 * (carried - static_cast<double>(progress.bytes_sent.load())) / std::max(1.0, carried),
            static_cast<unsigned long long>(totals.connections));
        if (split) split->print();
    } else if (relay && up_bytes <= 0 && first > 0) {
        // Each file the server lacks costs a check and an upload, each at least one round
        // trip; the workers overlap them and nothing else should cost a round trip.
        const double round_trip = 2.0 * static_cast<double>(o.delay_ms) / 1000.0;
        const double allowed = static_cast<double>(api::sending_workers) / (2.0 * round_trip);
        std::printf(
            "long path: %.2f files/s against %.2f allowed by %zu workers making two requests per file, "
            "ratio %.2f (goal at least 0.80); %llu connections opened in all\n",
            sent_rate, allowed, api::sending_workers, sent_rate / allowed,
            static_cast<unsigned long long>(relay->connections()));
    }

    // The run's end starts the check when every file was handled, as on the Move page; with
    // --check it is asked for otherwise too ("Check that everything is there").
    if (o.check && !state.busy && state.step == app::Step::Move) {
        mover.check_started = Clock::now();
        app::start_check(state);
    }
    if (!mover.until_idle()) return fail(mover.failure());
    if (o.check) {
        if (!state.move.check.answer) return fail(mover.failure());
        const auto& answer = *state.move.check.answer;
        std::printf("check: %lld here, %lld missing, %lld refused, in %.2f s\n", static_cast<long long>(answer.here),
                    static_cast<long long>(answer.missing_count), static_cast<long long>(answer.refused_count),
                    mover.check_seconds());
        if (answer.missing_count != 0) return fail("the check found files missing");
    }

    const auto& connection = *state.connect.connection;
    const std::int64_t id = *state.move.shiftover_id;
    const auto& listing = listed->listing;
    if (o.curl > 0 && !o.curl_first) {
        reference_wall = curl_reference(connection, id, listing.folder, listing, curl_files,
                                        static_cast<std::size_t>(o.curl));
        if (!reference_wall) return fail("the curl reference failed");
    }
    if (reference_wall && first > 0) {
        const double files = static_cast<double>(curl_files);
        std::printf("curl x%ld (%s, %zu files): %.3f s, %.1f files/s; engine/curl files per second %.2f\n", o.curl,
                    o.curl_first ? "before the engine" : "after the engine", curl_files, *reference_wall,
                    files / *reference_wall, sent_rate / (files / *reference_wall));
    }

    // "Continue" (or "Try again"): runs that find everything in ZARVO, against their batch
    // checks alone.
    double runs_total = 0, checks_total = 0;
    for (long i = 1; i <= o.again; ++i) {
        start = Clock::now();
        app::send_again(state);
        if (!progress.running.load()) return fail(mover.failure());
        const double seconds = mover.until_run_ended(start);
        const std::string label = "again " + std::to_string(i);
        print_run(label.c_str(), progress, seconds);
        if (!mover.until_idle()) return fail(mover.failure());
        const auto checks = bench::batch_checks_alone(*state.connect.connection, id, listing);
        if (auto* error = std::get_if<std::string>(&checks)) return fail(*error);
        runs_total += seconds;
        checks_total += std::get<double>(checks);
        std::printf("%s: batch checks alone %.3f s, ratio run/checks %.2f (goal at most 1.5)\n", label.c_str(),
                    std::get<double>(checks), seconds / std::get<double>(checks));
    }
    if (o.again > 0 && !o.report.empty()) {
        if (const auto error = write_run_report(progress, o.report)) return fail(*error);
    }
    if (o.again > 0 && checks_total > 0)
        std::printf("no-op runs: %.3f s against batch checks alone %.3f s, ratio %.2f (goal at most 1.5)\n", runs_total,
                    checks_total, runs_total / checks_total);
    if (const auto fatal = progress.fatal_copy()) return fail(*fatal);
    if (office) {
        office->stop();
        if (const auto error = office->error()) return fail(*error);
    }
    const bool whole = progress.done.load() == progress.total.load() || (window->paused() && o.again == 0);
    return progress.failed.load() == cut_off && whole ? 0 : 1;
}

const bench::Command send_command{"send", send_usage,
                                  "move the documents of DIR to ZARVO with the real sending engine, timed; "
                                  "--again N: N no-op runs against their batch checks alone; --curl P: P curl "
                                  "processes uploading the same files (the first N), as the reference; --delay-ms D: "
                                  "everything through a relay adding D ms each way, paced at the rates given, with "
                                  "one curl upload of FILE through it as the reference, --queue-ms Q the router's "
                                  "buffer in front of each limited direction in ms; --office: an office sharing "
                                  "that link, a small request every 100 ms whose round trip beside the move is "
                                  "measured against the idle link's (S seconds first, 3 by default), "
                                  "--office-bulk with a bulk upload of its own; --seconds S: the move is paused "
                                  "after S seconds, the link's figures taken from W seconds after its start; "
                                  "--check: the server's "
                                  "comparison (made at the end of a whole run anyway, as on the Move page) must "
                                  "find nothing missing; --continue: continue the "
                                  "firm's latest unfinished shiftover from this app, as \"Continue it\" does "
                                  "(a draft: its lists, then the listing and the import; importing: list the "
                                  "drive again and send), or start a new one when there is none; --list FILE: an "
                                  "export file to add on the lists step (without one, a shiftover without an "
                                  "Accounts list gets one naming each folder of DIR); --report FILE: the last run's "
                                  "report, as \"Save a report\" writes it: every file with its result and note; "
                                  "--upload full|auto|MBIT: the upload speed, as the Move page's choice (full "
                                  "speed by default; auto leaves room for the office; MBIT a limit from 0.5 to "
                                  "1000 Mbit/s)",
                                  run_send};

}  // namespace
