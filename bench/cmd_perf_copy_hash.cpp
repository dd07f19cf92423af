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
#include <vector>

#include "bench_registry.h"
#include "cmd_perf_common.h"
#include "api/sending.h"
#include "drive/copy.h"
#include "drive/listing.h"
#include "platform/environment.h"

namespace {

using namespace bench::perf;
namespace fs = std::filesystem;

constexpr int send_workers = static_cast<int>(shiftover::api::sending_workers);

fs::path temp_copy_path() {
    std::error_code ec;
    return fs::temp_directory_path(ec) / ("shiftover-bench-copy-" + std::to_string(shiftover::platform::process_id()));
}

void read_through(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

int parse_rounds(const std::vector<std::string>& args, std::string& target) {
    int rounds = 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size()) rounds = std::max(1, std::stoi(args[++i]));
        else target = args[i];
    }
    return rounds;
}

int run_perf_copy_hash(const std::vector<std::string>& args) {
    std::string file;
    const int rounds = parse_rounds(args, file);
    if (file.empty()) {
        std::fprintf(stderr, "usage: shiftover-bench perf-copy-hash FILE [--rounds N]\n");
        return 2;
    }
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
        copies.push_back(temp_copy);
        const auto openssl = run_timed({"openssl", "dgst", "-sha256", file});
        if (!openssl) {
            std::fprintf(stderr, "perf-copy-hash: openssl failed\n");
            return 1;
        }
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
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("openssl dgst -sha256: %s s, %s MB/s\n", fixed(best_openssl).c_str(), fixed(mb / best_openssl, 0).c_str());
    std::printf("copy_and_hash:        %s s, %s MB/s (copy written to %s)\n", fixed(best_copy).c_str(),
                fixed(mb / best_copy, 0).c_str(), temp.parent_path().c_str());
    std::printf("ratio copy_and_hash speed / openssl speed: %s (goal >= 1.00)\n", fixed(best_openssl / best_copy, 2).c_str());
    return 0;
}

int run_perf_hash_tree(const std::vector<std::string>& args) {
    std::string dir;
    std::size_t limit = SIZE_MAX;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--limit" && i + 1 < args.size()) limit = std::stoull(args[++i]);
        else rest.push_back(args[i]);
    }
    const int rounds = parse_rounds(rest, dir);
    if (dir.empty()) {
        std::fprintf(stderr, "usage: shiftover-bench perf-hash-tree DIR [--limit FILES] [--rounds N]\n");
        return 2;
    }
    std::atomic<bool> stop{false};
    auto listing = shiftover::drive::list_drive(dir, stop, {});
    if (listing.files.size() > limit) listing.files.resize(limit);
    if (listing.files.empty()) {
        std::fprintf(stderr, "perf-hash-tree: no files listed in %s\n", dir.c_str());
        return 1;
    }
    // The same files, in the same order, for the reference.
    std::vector<fs::path> sources;
    const auto temp = temp_copy_path();
    const fs::path list_file = temp.string() + ".list";
    {
        std::ofstream list(list_file, std::ios::binary);
        for (const auto& f : listing.files) {
            sources.push_back(shiftover::drive::resolve_listed_path(dir, f.path));
            list << sources.back().string() << '\0';
        }
    }
    double best_xargs = 1e9, best_copy = 1e9, best_xargs_cpu = 1e9, best_copy_cpu = 1e9, best_workers = 1e9;
    std::uint64_t failed = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto xargs = run_timed({"xargs", "-0", "-a", list_file.string(), "sha256sum"});
        if (!xargs) {
            std::fprintf(stderr, "perf-hash-tree: xargs sha256sum failed\n");
            return 1;
        }
        best_xargs = std::min(best_xargs, xargs->wall);
        best_xargs_cpu = std::min(best_xargs_cpu, xargs->cpu);
        failed = 0;
        const Timing t = time_here([&] {
            for (const auto& source : sources) {
                // As sending does: a fresh temporary copy per file, removed afterwards.
                const auto outcome = shiftover::drive::copy_and_hash(source, temp, stop);
                if (!outcome.copy) ++failed;
                ::unlink(temp.c_str());
            }
        });
        best_copy = std::min(best_copy, t.wall);
        best_copy_cpu = std::min(best_copy_cpu, t.cpu);
        // The sending run reads with three workers, each through its own copy.
        const Timing w = time_here([&] {
            std::atomic<std::size_t> next{0};
            std::vector<std::thread> workers;
            for (int k = 0; k < send_workers; ++k) {
                workers.emplace_back([&, k] {
                    const fs::path own = temp.string() + "-w" + std::to_string(k);
                    for (std::size_t i; (i = next.fetch_add(1)) < sources.size();) {
                        (void)shiftover::drive::copy_and_hash(sources[i], own, stop);
                        ::unlink(own.c_str());
                    }
                });
            }
            for (auto& worker : workers) worker.join();
        });
        best_workers = std::min(best_workers, w.wall);
    }
    std::error_code ec;
    fs::remove(list_file, ec);
    const double files = static_cast<double>(sources.size());
    std::printf("xargs -0 sha256sum:      %s s, %s files/s\n", fixed(best_xargs).c_str(), fixed(files / best_xargs, 0).c_str());
    std::printf("copy_and_hash each file: %s s, %s files/s (%llu failed; copies in %s)\n", fixed(best_copy).c_str(),
                fixed(files / best_copy, 0).c_str(), static_cast<unsigned long long>(failed), temp.parent_path().c_str());
    std::printf("copy_and_hash, %d workers:  %s s, %s files/s\n", send_workers, fixed(best_workers).c_str(),
                fixed(files / best_workers, 0).c_str());
    std::printf("ratio copy_and_hash files/s / sha256sum files/s: one thread: wall %s, processor %s; "
                "%d workers as sending runs them: wall %s (goal >= 1.00)\n",
                fixed(best_xargs / best_copy, 2).c_str(), fixed(best_xargs_cpu / best_copy_cpu, 2).c_str(), send_workers,
                fixed(best_xargs / best_workers, 2).c_str());
    return 0;
}

const bench::Command perf_copy_hash_command{"perf-copy-hash", "FILE [--rounds N]",
                                            "time copy_and_hash against openssl dgst -sha256", run_perf_copy_hash};
const bench::Command perf_hash_tree_command{"perf-hash-tree", "DIR [--limit FILES] [--rounds N]",
                                            "time copy_and_hash over listed files against xargs sha256sum",
                                            run_perf_hash_tree};

}  // namespace
