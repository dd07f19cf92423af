// shiftover-bench perf-copy-hash FILE and perf-hash-tree DIR: copy_and_hash against
// `openssl dgst -sha256` on one large file and against `xargs sha256sum` over a tree of
// small files, measured in the same run.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

#include "api/sending.h"
#include "bench_registry.h"
#include "cmd_perf_common.h"
#include "drive/copy.h"
#include "drive/listing.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/temp_folder.h"

namespace {

using namespace bench::perf;
namespace fs = std::filesystem;

// An int, because it bounds an int loop and is printed with %d.
constexpr int send_workers = static_cast<int>(shiftover::api::sending_workers);

fs::path temp_copy_path() {
    std::error_code ec;
    return fs::temp_directory_path(ec) / ("shiftover-bench-copy-" + std::to_string(shiftover::platform::process_id()));
}

void read_through(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // The last, short read sets the stream's fail state but still leaves a count, so gcount keeps
    // the loop going once more. A file of 2.5 MiB takes two full reads, one of 524,288 bytes and
    // one of zero, which ends it.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

// Returns the number of rounds, 3 unless given and at least 1, so that the best times are always
// measured ones. An argument not used up by "--rounds N" becomes the target, the last one winning;
// target stays untouched when there is none, which callers detect as empty. Text that is not a
// number makes stoi throw.
int parse_rounds(const std::vector<std::string>& args, std::string& target) {
    int rounds = 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, std::stoi(args[++i]));
        else
            target = args[i];
    }
    return rounds;
}

// Times both programs on the same file in each round and keeps the shortest wall time of each on
// its own, so the two best figures may come from different rounds.
int run_perf_copy_hash(const std::vector<std::string>& args) {
    std::string file;
    const int rounds = parse_rounds(args, file);
    if (file.empty()) {
        std::fprintf(stderr, "usage: shiftover-bench perf-copy-hash FILE [--rounds N]\n");
        return 2;
    }
    // Without this the first reader would pay for the disk and the later ones would not.
    read_through(file);  // into the page cache
    const auto temp = temp_copy_path();
    std::atomic<bool> stop{false};
    double best_openssl = 1e9, best_copy = 1e9;
    std::uint64_t bytes = 0;
    // Each round writes its own copy and all are removed at the end, so that freeing
    // one copy's blocks is not timed as part of writing the next.
    std::vector<fs::path> copies;
    for (int r = 0; r < rounds; ++r) {
        const fs::path temp_copy = temp.string() + "-" + std::to_string(r);
        // Listed before the copy is attempted, so that a failed, partial copy is unlinked as well.
        copies.push_back(temp_copy);
        const auto openssl = run_timed({"openssl", "dgst", "-sha256", file});
        if (!openssl) {
            std::fprintf(stderr, "perf-copy-hash: openssl failed\n");
            return 1;
        }
        // This wall time runs from before the spawn until the program has been reaped, so its
        // start-up counts.
        best_openssl = std::min(best_openssl, openssl->wall);
        const auto start = Clock::now();
        const auto outcome = shiftover::drive::copy_and_hash(file, temp_copy, stop);
        const double took = seconds_since(start);
        if (!outcome.copy) {
            for (const auto& c : copies) ::unlink(c.c_str());
            std::fprintf(stderr, "perf-copy-hash: %s\n", outcome.error.c_str());
            return 1;
        }
        best_copy = std::min(best_copy, took);
        bytes = outcome.copy->size;
    }
    for (const auto& c : copies) ::unlink(c.c_str());
    // Decimal megabytes: 500,000,000 bytes are 500 MB, and 0.25 s for them prints as 2000 MB/s.
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("openssl dgst -sha256: %s s, %s MB/s\n", fixed(best_openssl).c_str(),
                fixed(mb / best_openssl, 0).c_str());
    std::printf("copy_and_hash:        %s s, %s MB/s (copy written to %s)\n", fixed(best_copy).c_str(),
                fixed(mb / best_copy, 0).c_str(), temp.parent_path().c_str());
    // Both handled the same bytes, so the ratio of speeds is the inverse ratio of times: 2.0 s for
    // openssl and 1.6 s for the copy give 1.25.
    std::printf("ratio copy_and_hash speed / openssl speed: %s (goal >= 1.00)\n",
                fixed(best_openssl / best_copy, 2).c_str());
    return 0;
}

// Each round times the same files in four ways: xargs with sha256sum, copy_and_hash one file at a
// time, the same with several workers, and bare copies without reading. The shortest time of each
// is kept separately.
int run_perf_hash_tree(const std::vector<std::string>& args) {
    std::string dir;
    std::size_t limit = SIZE_MAX;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--limit" && i + 1 < args.size())
            limit = std::stoull(args[++i]);
        else
            rest.push_back(args[i]);
    }
    // Only what "--limit" did not use up is passed on, since parse_rounds would take the option
    // and its number for the target.
    const int rounds = parse_rounds(rest, dir);
    if (dir.empty()) {
        std::fprintf(stderr, "usage: shiftover-bench perf-hash-tree DIR [--limit FILES] [--rounds N]\n");
        return 2;
    }
    std::atomic<bool> stop{false};
    auto listing = shiftover::drive::list_drive(dir, stop, {});
    // Keeps the first files of the listing; the default of SIZE_MAX leaves it whole.
    if (listing.files.size() > limit) listing.files.resize(limit);
    if (listing.files.empty()) {
        std::fprintf(stderr, "perf-hash-tree: no files listed in %s\n", dir.c_str());
        return 1;
    }
    // Copies go where sending puts them: a private folder, one name per file.
    const auto private_folder = shiftover::platform::private_temp_folder(shiftover::platform::system_temp_folder(),
                                                                         "Tallowick Shiftover bench");
    if (const auto* error = std::get_if<std::string>(&private_folder)) {
        std::fprintf(stderr, "perf-hash-tree: no folder for the copies: %s\n", error->c_str());
        return 1;
    }
    const fs::path copy_folder = std::get<fs::path>(private_folder);
    // The same files, in the same order, for the reference.
    std::vector<fs::path> sources, copies;
    const fs::path list_file = temp_copy_path().string() + ".list";
    {
        // The inner block closes the stream at its end, so the whole list is written out before
        // xargs opens it.
        std::ofstream list(list_file, std::ios::binary);
        for (const auto& f : listing.files) {
            // sources, copies and listing.files share one index; the timing loops below rely on
            // that.
            sources.push_back(shiftover::drive::resolve_listed_path(dir, f.path));
            copies.push_back(copy_folder / shiftover::api::temp_copy_name(f.path));
            // The zero byte matches xargs -0 and keeps paths with spaces, quotes or line breaks
            // whole.
            list << sources.back().string() << '\0';
        }
    }
    // Returns the seconds copy_and_hash itself took; deleting the copy afterwards, as
    // sending does once a file is handled, is left out of that figure.
    const auto copy_one = [&](std::size_t i, std::uint64_t& failed) {
        // The clock is read again before the unlink, so a caller that sums these results gets the
        // time of the calls alone, while a clock around the loop also counts the deletions.
        const auto start = Clock::now();
        if (!shiftover::drive::copy_and_hash(sources[i], copies[i], stop).copy) ++failed;
        const double took = seconds_since(start);
        ::unlink(copies[i].c_str());
        return took;
    };
    double best_xargs = 1e9, best_copy = 1e9, best_xargs_cpu = 1e9, best_copy_cpu = 1e9, best_workers = 1e9;
    double best_copies_alone = 1e9, best_calls = 1e9;
    std::uint64_t failed = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto xargs = run_timed({"xargs", "-0", "-a", list_file.string(), "sha256sum"});
        if (!xargs) {
            std::fprintf(stderr, "perf-hash-tree: xargs sha256sum failed\n");
            return 1;
        }
        best_xargs = std::min(best_xargs, xargs->wall);
        // The processor time reported for xargs includes the sha256sum processes it has waited
        // for.
        best_xargs_cpu = std::min(best_xargs_cpu, xargs->cpu);
        // Reset in each round, so the count printed at the end is that of the last round's
        // one-at-a-time pass, not a sum.
        failed = 0;
        double calls = 0;
        const Timing t = time_here([&] {
            for (std::size_t i = 0; i < sources.size(); ++i) calls += copy_one(i, failed);
        });
        best_calls = std::min(best_calls, calls);
        best_copy = std::min(best_copy, t.wall);
        best_copy_cpu = std::min(best_copy_cpu, t.cpu);
        // The sending run reads with `sending_workers` workers.
        const Timing w = time_here([&] {
            // fetch_add hands each index to one worker only, and a worker stops when its index
            // reaches sources.size(). Fast workers thus take more files than slow ones.
            std::atomic<std::size_t> next{0};
            std::vector<std::thread> workers;
            // One slot for each worker, so no two threads write to the same counter.
            std::vector<std::uint64_t> worker_failed(send_workers, 0);
            for (int k = 0; k < send_workers; ++k) {
                // k is captured by value because the loop changes it while threads start. The rest
                // may be captured by reference, as the workers are joined before these locals go
                // away.
                workers.emplace_back([&, k] {
                    for (std::size_t i; (i = next.fetch_add(1)) < sources.size();) (void)copy_one(i, worker_failed[k]);
                });
            }
            for (auto& worker : workers) worker.join();
        });
        best_workers = std::min(best_workers, w.wall);
        // What the temporary copies cost on their own: each created, given the file's
        // number of bytes, closed and deleted, with nothing read or hashed.
        const Timing c = time_here([&] {
            // Static, so the buffer is allocated once, in the first round.
            static const std::vector<char> zeros(64 * 1024);
            for (std::size_t i = 0; i < copies.size(); ++i) {
                shiftover::platform::OutputFile out;
                if (!out.create(copies[i])) {
                    // An empty file skips this loop and is still created, closed and deleted.
                    // Otherwise full pieces come first and the rest last: 100,000 bytes are
                    // written as 65,536 and 34,464.
                    for (std::uint64_t left = listing.files[i].size; left > 0;) {
                        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
                        // A true result ends the writing of this file; the close and unlink below
                        // still run.
                        if (out.write_all(zeros.data(), piece)) break;
                        left -= piece;
                    }
                    (void)out.close();
                }
                ::unlink(copies[i].c_str());
            }
        });
        best_copies_alone = std::min(best_copies_alone, c.wall);
    }
    std::error_code ec;
    fs::remove(list_file, ec);
    // This remove is not recursive: it takes the folder away only when it is empty, which is why
    // the copies are unlinked one by one above.
    fs::remove(copy_folder, ec);
    const double files = static_cast<double>(sources.size());
    std::printf("xargs -0 sha256sum:      %s s, %s files/s\n", fixed(best_xargs).c_str(),
                fixed(files / best_xargs, 0).c_str());
    std::printf("copy_and_hash each file: %s s, %s files/s (%llu failed; copies in %s)\n", fixed(best_calls).c_str(),
                fixed(files / best_calls, 0).c_str(), static_cast<unsigned long long>(failed), copy_folder.c_str());
    std::printf("  and deleting each copy:  %s s, %s files/s\n", fixed(best_copy).c_str(),
                fixed(files / best_copy, 0).c_str());
    std::printf("copy_and_hash, %d workers:  %s s, %s files/s\n", send_workers, fixed(best_workers).c_str(),
                fixed(files / best_workers, 0).c_str());
    // The share is measured against the one-at-a-time pass with deletions: 0.3 s of bare copies in
    // 1.2 s gives 0.25.
    std::printf("the copies alone (create, write, close, delete): %s s, %s of the time with each copy deleted\n",
                fixed(best_copies_alone).c_str(), fixed(best_copies_alone / best_copy, 2).c_str());
    // Uses the summed call times, without deletions: 1.2 s for xargs against 1.0 s of calls gives
    // 1.20.
    std::printf("ratio copy_and_hash files/s / sha256sum files/s: %s (goal >= 1.00)\n",
                fixed(best_xargs / best_calls, 2).c_str());
    // Above 1 means faster than xargs here too, but now with deletions counted; the processor
    // figure compares time used instead of time passed.
    std::printf("  with each copy deleted:  wall %s, processor %s; %d workers as sending runs them: wall %s\n",
                fixed(best_xargs / best_copy, 2).c_str(), fixed(best_xargs_cpu / best_copy_cpu, 2).c_str(),
                send_workers, fixed(best_xargs / best_workers, 2).c_str());
    return 0;
}

const bench::Command perf_copy_hash_command{"perf-copy-hash", "FILE [--rounds N]",
                                            "time copy_and_hash against openssl dgst -sha256", run_perf_copy_hash};
const bench::Command perf_hash_tree_command{"perf-hash-tree", "DIR [--limit FILES] [--rounds N]",
                                            "time copy_and_hash over listed files against xargs sha256sum",
                                            run_perf_hash_tree};

}  // namespace
