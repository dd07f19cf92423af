// shiftover-bench scale DIR --server URL --code CODE --server-pid PID --server-data DIR
//                       --scratch DIR: a large firm's move through the real operations, each
// against a reference measured in the same run: the listing (against find), its upload
// (against the same bytes sent as a plain file, with the server's memory), the preview
// (against the bare query it needs), the import, the sending run (the first time, when
// the server lacks the files, for real), a continuing run when the server holds every
// file (against its batch checks alone), the report, and this process's memory per file
// across all of it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "api/connect.h"
#include "api/connection_text.h"
#include "api/documents.h"
#include "api/endpoints.h"
#include "api/format.h"
#include "api/listing.h"
#include "api/listing_body.h"
#include "api/lists.h"
#include "api/preview.h"
#include "api/report.h"
#include "api/report_file.h"
#include "api/sending.h"
#include "bench_registry.h"
#include "cmd_perf_common.h"
#include "drive/listing.h"
#include "move_steps.h"
#include "platform/file_open.h"
#include "platform/path_text.h"

namespace {

namespace api = shiftover::api;
namespace fs = std::filesystem;
using namespace bench::perf;

// Takes one folder through a whole move against a running server and prints the main steps' times
// beside a reference from the same run. run_scale is a fixed sequence: the listing is uploaded,
// previewed and imported before any document is sent, and the second sending run relies on the
// first having left every file on the server. One listing and one progress object are shared by
// both sending runs, and the report is written from that progress. ServerWatch gathers the
// server's peak memory along the way. Most errors end the run through fail with exit code 1.
int fail(const std::string& what) {
    std::fprintf(stderr, "scale: %s\n", what.c_str());
    return 1;
}

std::string count_text(std::uint64_t n) { return api::format_count(n); }
std::string mb(double bytes) { return fixed(bytes / 1e6, 1) + " MB"; }

// One figure: what was measured, its reference from the same run, their ratio and the goal.
void figure(const std::string& what, const std::string& measured, const std::string& reference, double ratio,
            const std::string& goal) {
    // The caller chooses which way round the ratio goes, and an empty goal prints nothing. The
    // joined goal text is a temporary that lives until printf returns, so its c_str() stays valid
    // for the call.
    std::printf("%s: %s; reference %s; ratio %s%s\n", what.c_str(), measured.c_str(), reference.c_str(),
                fixed(ratio, 2).c_str(), goal.empty() ? "" : (" (goal " + goal + ")").c_str());
    std::fflush(stdout);
}

// Reads the server's processor time and memory through its process id. With a pid of 0, or when
// the process cannot be read, cpu() gives 0 and peak_text() gives "unknown", so the move itself
// goes on without these figures.
struct ServerWatch {
    long pid = 0;
    // The server's peak memory after each step, in the order taken.
    mutable std::vector<std::pair<std::string, std::string>> peaks;
    void note_peak(const std::string& after) const { peaks.emplace_back(after, peak_text()); }
    std::optional<bench::perf::ProcessUse> now() const {
        return pid > 0 ? bench::perf::process_use(pid) : std::nullopt;
    }
    // A running total, not the cost of one step: callers take a reading before and after and
    // subtract.
    double cpu() const {
        const auto use = now();
        return use ? use->cpu_seconds : 0;
    }
    std::string peak_text() const {
        const auto use = now();
        return use ? mb(static_cast<double>(use->peak_bytes)) : std::string("unknown");
    }
};

// The bare query the preview cannot do without: every account folder's count and bytes.
std::optional<double> bare_aggregate(const fs::path& database, std::int64_t id) {
    // The id is an integer, so it can be joined into the query text without quoting.
    const std::string query = "SELECT top, COUNT(*), SUM(size) FROM listing WHERE shiftover_id = " +
                              std::to_string(id) + " GROUP BY top;";
    // The wall time includes starting the sqlite3 program as well as the query. If the program
    // fails, the caller prints the reference as unknown and continues.
    const auto timing = run_timed({"sqlite3", "-readonly", database.string(), query});
    if (!timing) return std::nullopt;
    return timing->wall;
}

// The same number of bytes as the listing, sent as a plain file of the shiftover: the
// transfer and the server's writing without reading any entry. Removed afterwards.
std::optional<double> raw_upload(const api::Connection& connection, std::int64_t id, std::uint64_t length,
                                 const fs::path& scratch) {
    // The file holds filler of the listing's exact length, so both uploads move the same number of
    // bytes.
    const fs::path file = scratch / "listing-sized.bin";
    {
        // The inner block closes the stream, which flushes its last bytes, before the file is
        // opened for reading.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::vector<char> block(1 << 20, 'x');
        // Writes 1 MiB at a time with a shorter last block: a length of 2,500,000 becomes
        // 1,048,576 twice and then 402,848.
        for (std::uint64_t left = length; left > 0;) {
            const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
            out.write(block.data(), n);
            left -= static_cast<std::uint64_t>(n);
        }
    }
    auto opened = shiftover::platform::open_for_reading(file);
    if (!std::holds_alternative<shiftover::platform::OpenFile>(opened)) return std::nullopt;
    // Started once the file is written and opened, so only the upload is timed; the time is read
    // before the cleanup for the same reason.
    const auto start = Clock::now();
    auto answer = api::upload(connection,
                              api::endpoints::list_upload(connection.address, id, "listing-sized.bin", length),
                              std::move(std::get<shiftover::platform::OpenFile>(opened)), length);
    const double took = seconds_since(start);
    // The local copy goes before the answer is examined, so a refused upload does not leave it in
    // the scratch folder. A failed removal does not spoil the measurement.
    std::error_code ignored;
    fs::remove(file, ignored);
    if (api::error_of(answer)) return std::nullopt;
    // The answer lists the shiftover's files, and the name gives the id needed to remove this one.
    // The same shiftover is used for the rest of the run, so the filler must not stay in it.
    for (const auto& list : api::read_list_files(std::get<api::Json>(answer)))
        if (list.name == "listing-sized.bin") api::remove_list_file(connection, id, list.id);
    return took;
}

int run_scale(const std::vector<std::string>& args) {
    std::string folder_text, server, code, scratch_text, data_text;
    long server_pid = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        if (args[i] == "--server" && value)
            server = args[++i];
        else if (args[i] == "--code" && value)
            code = args[++i];
        else if (args[i] == "--server-pid" && value)
            server_pid = std::strtol(args[++i].c_str(), nullptr, 10);
        else if (args[i] == "--server-data" && value)
            data_text = args[++i];
        else if (args[i] == "--scratch" && value)
            scratch_text = args[++i];
        else if (folder_text.empty())
            folder_text = args[i];
        else
            return fail("unexpected argument " + args[i]);
    }
    // Both results are empty for text that cannot be normalised, which leads to the usage message
    // below. The server's pid is not among the required values; without it only the server's
    // figures are lost.
    const auto address = api::normalise_address(server);
    const auto normal_code = api::normalise_code(code);
    if (folder_text.empty() || scratch_text.empty() || data_text.empty() || !address || !normal_code) {
        std::fprintf(stderr,
                     "usage: shiftover-bench scale DIR --server URL --code CODE --server-pid PID "
                     "--server-data DIR --scratch DIR\n");
        return 2;
    }
    const fs::path folder = shiftover::platform::path_from_utf8(folder_text);
    const fs::path scratch = shiftover::platform::path_from_utf8(scratch_text);
    // The reference query opens this file directly, so the server's data folder must be reachable
    // from the computer running the benchmark.
    const fs::path database = shiftover::platform::path_from_utf8(data_text) / "zarvo.db";
    ServerWatch server_watch;
    server_watch.pid = server_pid;
    fs::create_directories(scratch);

    auto connected = api::connect(*address, *normal_code);
    if (auto* error = std::get_if<api::ConnectFailed>(&connected)) return fail(error->message);
    const auto connection = std::get<api::Connected>(connected).connection;

    std::printf("== listing\n");
    std::atomic<bool> stop{false};
    // The cache warmed first by find, untimed; then find and the listing in turn, twice,
    // the best of each kept. The first listing is dropped and its memory handed back.
    const std::vector<std::string> find{"find", folder_text, "-type", "f", "-printf", "%P\t%s\t%T@\n"};
    run_timed(find);
    const auto find_first = run_timed(find);
    auto listing_start = Clock::now();
    // listing_cpu first holds the starting reading and becomes the difference once the listing is
    // done.
    double listing_time = 0, listing_cpu = thread_cpu_seconds();
    {
        // This listing has to be gone when the block ends: memory still resident from it would
        // raise resident_before, and the peak per file printed at the end would come out too low.
        const auto first = shiftover::drive::list_drive(folder, stop, {});
        listing_time = seconds_since(listing_start);
        listing_cpu = thread_cpu_seconds() - listing_cpu;
    }
    ::malloc_trim(0);
    const auto find_second = run_timed(find);

    // From here on, this process's peak memory covers listing, sending and the report.
    const std::uint64_t resident_before = resident_bytes();
    reset_peak_resident();
    listing_start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    auto listing = std::make_shared<shiftover::drive::DriveListing>(shiftover::drive::list_drive(folder, stop, {}));
    // Takes the better of the two listings, with wall and processor time chosen separately, as is
    // done for find below.
    listing_time = std::min(listing_time, seconds_since(listing_start));
    listing_cpu = std::min(listing_cpu, thread_cpu_seconds() - cpu_start);
    const double files = static_cast<double>(listing->files.size());
    // Checked before the first division by the file count and before the find timings are read.
    if (listing->files.empty() || !find_first || !find_second) return fail("nothing was listed, or find failed");
    std::uint64_t path_bytes = 0;
    for (const auto& file : listing->files) path_bytes += file.path.size();
    std::printf("%s files in %s account folders, %zu notes; the paths alone %s\n",
                count_text(listing->files.size()).c_str(), count_text(listing->account_folders).c_str(),
                listing->notes.size(), mb(static_cast<double>(path_bytes)).c_str());
    const double find_best = std::min(find_first->wall, find_second->wall);
    const double find_cpu = std::min(find_first->cpu, find_second->cpu);
    // Both tools list the same tree, so find's time over the listing's equals the ratio of their
    // rates: 2.6 s against 2.0 s gives 1.30.
    figure("list_drive files per second", fixed(files / listing_time, 0) + " (" + fixed(listing_time, 2) + " s)",
           "find -printf " + fixed(files / find_best, 0) + " (" + fixed(find_best, 2) + " s)", find_best / listing_time,
           ">= 1.30");
    std::printf("  in processor time: list_drive %s s, find %s s, ratio %s (steadier on a shared machine)\n",
                fixed(listing_cpu, 2).c_str(), fixed(find_cpu, 2).c_str(), fixed(find_cpu / listing_cpu, 2).c_str());

    std::printf("== shiftover, listing upload, preview and import\n");
    // Gives either an error text or the id of the new shiftover, which every later request in this
    // run uses.
    auto started = bench::start_shiftover_with_accounts(*connection, *listing, scratch);
    if (auto* error = std::get_if<std::string>(&started)) return fail(*error);
    const std::int64_t id = std::get<std::int64_t>(started);
    // Made here only for its length. It gets the same listing and name as put_listing, so the
    // plain file can match the size of what is uploaded.
    const auto body = api::make_listing_body(listing, api::listing_name(folder_text));
    const std::uint64_t body_length = *body->length;
    auto start = Clock::now();
    auto put = api::put_listing(*connection, id, listing, api::listing_name(folder_text));
    const double put_time = seconds_since(start);
    if (auto* error = api::error_of(put)) return fail(error->message);
    // Noted before raw_upload, so the reference upload cannot raise the figure printed below as
    // the listing's.
    server_watch.note_peak("listing upload");
    const auto raw = raw_upload(*connection, id, body_length, scratch);
    if (!raw) return fail("the reference upload failed");
    figure("listing upload (" + mb(static_cast<double>(body_length)) + " streamed)", fixed(put_time, 2) + " s",
           "the same bytes as a plain file " + fixed(*raw, 2) + " s", put_time / *raw, "");
    // back() is the listing upload's entry only as long as no other note_peak comes between.
    std::printf("server peak memory after the listing upload: %s (goal at most 200 MB)\n",
                server_watch.peaks.back().second.c_str());

    start = Clock::now();
    auto preview = api::get_preview(*connection, id);
    const double preview_time = seconds_since(start);
    if (auto* error = api::error_of(preview)) return fail(error->message);
    // Copied out because the preview itself is replaced on the next line, while the counts are
    // still needed for the figures and the import.
    const api::PreviewCounts counts = std::get<api::Preview>(preview).counts;
    preview = api::Preview();  // the wizard drops the preview once the import is done
    const auto aggregate = bare_aggregate(database, id);
    // When the reference query could not be run, the text says unknown and the ratio is given as
    // 0, which is not a measurement.
    figure("preview (" + count_text(static_cast<std::uint64_t>(counts.new_clients)) + " new, " +
               count_text(static_cast<std::uint64_t>(counts.into)) + " already in ZARVO, " +
               count_text(static_cast<std::uint64_t>(counts.documents)) + " documents)",
           fixed(preview_time, 2) + " s",
           "its bare SQL aggregate " + (aggregate ? fixed(*aggregate, 2) + " s" : "unknown"),
           aggregate ? preview_time / *aggregate : 0, "");
    server_watch.note_peak("preview");
    // Nobody is here to answer the wizard's questions, so a tree that needs choices stops the run
    // before anything is imported.
    if (counts.to_choose() > 0)
        return fail("the preview has " + std::to_string(counts.to_choose()) + " things to choose");
    start = Clock::now();
    auto imported = api::import_clients(*connection, id);
    const double import_time = seconds_since(start);
    if (auto* error = api::error_of(imported)) return fail(error->message);
    // Clients are counted as the new ones plus those matched to existing ones, so 1,900 new and
    // 100 matched print as 2,000.
    figure("import of " + count_text(static_cast<std::uint64_t>(counts.new_clients + counts.into)) + " clients",
           fixed(import_time, 2) + " s", "the preview " + fixed(preview_time, 2) + " s", import_time / preview_time,
           "");
    server_watch.note_peak("import");

    // The run a user starts; the first time the server lacks every file and it sends them
    // for real (the server keeps them for later runs), later it finds every file there.
    std::printf("== sending run\n");
    // Kept outside the block because the continuing run and the report use it too.
    auto progress = std::make_shared<api::SendProgress>();
    {
        const double cpu_before = process_cpu_seconds(), server_before = server_watch.cpu();
        start = Clock::now();
        // Returns nothing that is looked at here; how the run went is read from the progress
        // counters.
        api::run_sending(api::SendRun{connection, id, folder, listing, progress, {}});
        const double took = seconds_since(start);
        std::printf("run: %s\n", bench::run_summary(*progress, took).c_str());
        // The rate covers every file handled, including those the server already had, so it is
        // comparable between runs only beside the sent count.
        std::printf("%s files/s (%s sent); processor time: this process %s s, the server %s s\n",
                    fixed(files / took, 0).c_str(), count_text(progress->sent.load()).c_str(),
                    fixed(process_cpu_seconds() - cpu_before, 1).c_str(),
                    fixed(server_watch.cpu() - server_before, 1).c_str());
        // Both conditions are needed: a run that ended early can have no failures and still have
        // handled too few files. The next section depends on the server holding all of them.
        if (progress->failed.load() > 0 || progress->done.load() != listing->files.size())
            return fail("the sending run left files unsent");
        server_watch.note_peak("sending run");
    }

    std::printf("== continuing run when the server holds every file\n");
    // Its folder holds no documents: a run that opened one would fail that file.
    const fs::path empty = scratch / "no documents here";
    fs::create_directories(empty);
    const double cpu_before = process_cpu_seconds(), server_before = server_watch.cpu();
    // Wall time starts after the processor readings, so taking those is not counted in the run.
    start = Clock::now();
    api::run_sending(api::SendRun{connection, id, empty, listing, progress, {}});
    const double noop = seconds_since(start);
    const double noop_cpu = process_cpu_seconds() - cpu_before, noop_server = server_watch.cpu() - server_before;
    std::printf("run: %s\n", bench::run_summary(*progress, noop).c_str());
    // Without this the figure below would mix in files that were not already held, and the
    // comparison with the batch checks would mean nothing.
    if (progress->have.load() != listing->files.size()) return fail("the continuing run did not find every file held");
    // A fresh reading, so the server's time for the checks alone is kept apart from its time for
    // the run.
    const double server_before_checks = server_watch.cpu();
    const auto checks = bench::batch_checks_alone(*connection, id, *listing);
    if (auto* error = std::get_if<std::string>(&checks)) return fail(*error);
    const double checks_time = std::get<double>(checks);
    server_watch.note_peak("continuing run and its batch checks");
    // The number of batches is rounded up: with a batch size of 500, for example, 1,001 files give
    // (1,001 + 499) / 500 = 3. The ratio shows what the run costs beyond asking the server about
    // its files.
    figure("continuing run (no document opened)", fixed(noop, 2) + " s",
           "its " + count_text((listing->files.size() + api::check_batch_size - 1) / api::check_batch_size) +
               " batch checks alone " + fixed(checks_time, 2) + " s",
           noop / checks_time, "<= 1.5");
    std::printf(
        "  processor time in the run: this process %s s, the server %s s (batch checks alone: the server %s s)\n",
        fixed(noop_cpu, 1).c_str(), fixed(noop_server, 1).c_str(),
        fixed(server_watch.cpu() - server_before_checks, 1).c_str());

    std::printf("== report and check\n");
    // Both folders named are the scratch folder, and the saved file is removed again at the end.
    const api::ReportPlaces places{scratch, std::nullopt, scratch};
    start = Clock::now();
    auto saved = api::save_report(*progress, id, places);
    const double report_time = seconds_since(start);
    if (auto* failure = std::get_if<std::string>(&saved)) return fail(*failure);
    // This form of file_size throws if the file cannot be read, so a report that was announced but
    // is not there ends the run.
    const auto report_size = fs::file_size(std::get<api::ReportSaved>(saved).path);
    std::printf("report of %s rows (%s) written in %s s\n", count_text(progress->results.size()).c_str(),
                mb(static_cast<double>(report_size)).c_str(), fixed(report_time, 2).c_str());
    start = Clock::now();
    // Asks the server for its own account of the move, independent of this process's progress
    // counters. It has to come before the record is deleted, and its missing count decides the
    // exit code.
    auto check = api::get_report(*connection, id);
    const double check_time = seconds_since(start);
    if (auto* error = api::error_of(check)) return fail(error->message);
    const auto& answer = std::get<api::CheckAnswer>(check);
    server_watch.note_peak("check");
    std::printf("check: %s here, %s missing, %s refused, in %s s\n",
                count_text(static_cast<std::uint64_t>(answer.here)).c_str(),
                count_text(static_cast<std::uint64_t>(answer.missing_count)).c_str(),
                count_text(static_cast<std::uint64_t>(answer.refused_count)).c_str(), fixed(check_time, 2).c_str());

    std::printf("== memory\n");
    // Covers everything since the reset before the second listing. Both values become double
    // before the subtraction, so a result below zero would print as negative instead of wrapping
    // round.
    const double peak = static_cast<double>(peak_resident_bytes()) - static_cast<double>(resident_before);
    // The goal applies to the bytes per file, while the printed ratio compares with the paths. A
    // peak of 40 MB for 100,000 files with 10 MB of paths gives 300 bytes per file and a ratio of
    // 3.00.
    figure("this process's peak beyond the paths, per file (listing, sending, report)",
           fixed((peak - static_cast<double>(path_bytes)) / files, 1) + " bytes",
           "the paths themselves " + fixed(static_cast<double>(path_bytes) / files, 1) + " bytes",
           (peak - static_cast<double>(path_bytes)) / static_cast<double>(path_bytes), "at most 300 bytes per file");
    // Read once more at the end; if the server's process can no longer be read, this line is left
    // out and the peaks noted earlier are still printed.
    const auto server_use = server_watch.now();
    if (server_use)
        std::printf("server peak memory over the whole run: %s (goal at most 200 MB)\n",
                    mb(static_cast<double>(server_use->peak_bytes)).c_str());
    std::printf("  the server's peak after each step:");
    for (const auto& [step, at] : server_watch.peaks) std::printf(" %s %s;", step.c_str(), at.c_str());
    std::printf("\n");

    // The firm keeps its clients and documents; only this move's record goes.
    api::send(*connection, api::Method::Delete, api::endpoints::shiftover(id));
    std::error_code ignored;
    fs::remove(std::get<api::ReportSaved>(saved).path, ignored);
    // Only missing files make the run fail; refused ones are printed above but do not change the
    // exit code.
    return answer.missing_count == 0 ? 0 : 1;
}

const bench::Command scale_command{
    "scale", "DIR --server URL --code CODE --server-pid PID --server-data DIR --scratch DIR",
    "a large firm's move through the real operations, each against a reference", run_scale};

}  // namespace
