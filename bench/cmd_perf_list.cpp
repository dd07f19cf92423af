// shiftover-bench perf-list DIR [--rounds N]: list_drive against `find` and against a
// bare sorted opendir/readdir/fstatat walk, its memory per file, and the listing
// upload body's throughput, all measured in the same run on the same tree.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "api/listing_body.h"
#include "bench_registry.h"
#include "cmd_perf_common.h"
#include "drive/listing.h"

namespace {

using namespace bench::perf;

// Measures one folder tree three ways, with an external find, a plain recursive walk and
// list_drive, and prints rates, ratios and memory per file. run_perf_list first takes the memory
// of a single listing, then runs the three in turn each round and keeps the best times. The
// listing left from the last round goes into the upload body, which is read to its end for its
// throughput. Wrong usage returns 2, a failed find or an empty listing 1; a missed goal is only
// visible in the printed figures.
struct BareFile {
    std::string path;
    std::uint64_t size;
    std::int64_t mtime_ns;
};

// The reference: the least a sorted listing must do. Reads each folder, stats every
// non-folder entry relative to the open folder without following it, sorts the names
// and goes depth-first, keeping each file's relative path, size and time.
void bare_walk(const std::string& dir, std::string& relative, std::vector<BareFile>& out) {
    // A folder that cannot be opened adds nothing and raises no error, so the walk's count can
    // fall below that of list_drive.
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    const int fd = ::dirfd(d);
    struct Entry {
        std::string name;
        bool folder;
        std::uint64_t size;
        std::int64_t mtime_ns;
    };
    // The whole folder is gathered and its stream closed before any subfolder is entered, so one
    // descriptor is open however deep the tree goes.
    std::vector<Entry> entries;
    while (const struct dirent* e = ::readdir(d)) {
        // Skips exactly "." and "..", which would otherwise recurse without end; names such as
        // ".hidden" or "..x" are kept.
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
        // A known folder needs no stat. File systems that report DT_UNKNOWN fall through to
        // fstatat, where S_ISDIR settles it.
        if (e->d_type == DT_DIR) {
            entries.push_back({e->d_name, true, 0, 0});
            continue;
        }
        struct stat st;
        // An entry deleted between readdir and this call is left out instead of ending the walk.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) continue;
        entries.push_back({e->d_name, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                           st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec});
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // One buffer serves the whole recursion: each entry is appended, used, then cut off again.
    // With "A" in it, base is 1, "b.pdf" makes "A/b.pdf", and the resize restores "A" for the next
    // name.
    const std::size_t base = relative.size();
    for (const auto& e : entries) {
        if (!relative.empty()) relative += '/';
        relative += e.name;
        if (e.folder)
            bare_walk(dir + "/" + e.name, relative, out);
        else
            out.push_back({relative, e.size, e.mtime_ns});
        relative.resize(base);
    }
}

int run_perf_list(const std::vector<std::string>& args) {
    std::string dir;
    int rounds = 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // At least one round always runs; with none, the best times would stay at their 1e9
        // starting values.
        if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, std::stoi(args[++i]));
        else
            dir = args[i];
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: shiftover-bench perf-list DIR [--rounds N]\n");
        return 2;
    }
    std::atomic<bool> stop{false};

    // Memory first, in a fresh process: the peak of a whole listing, less the paths.
    const std::uint64_t rss_before = resident_bytes();
    const std::uint64_t heap_before = heap_in_use();
    reset_peak_resident();
    auto start = Clock::now();
    auto listing = std::make_shared<shiftover::drive::DriveListing>(shiftover::drive::list_drive(dir, stop, {}));
    const double first_time = seconds_since(start);
    const std::uint64_t peak = peak_resident_bytes() - rss_before;
    const std::uint64_t held = heap_in_use() - heap_before;
    std::uint64_t path_bytes = 0;
    for (const auto& f : listing->files) path_bytes += f.path.size();
    const double files = static_cast<double>(listing->files.size());
    // Leaving here also keeps the file count from being zero in the divisions below.
    if (listing->files.empty()) {
        std::fprintf(stderr, "perf-list: no files listed in %s\n", dir.c_str());
        return 1;
    }
    std::printf("tree: %zu files, %llu account folders, %zu notes; paths %s MB\n", listing->files.size(),
                static_cast<unsigned long long>(listing->account_folders), listing->notes.size(),
                fixed(static_cast<double>(path_bytes) / 1e6, 1).c_str());
    std::printf("first listing (cache as found): %s s\n", fixed(first_time).c_str());
    // For example, a peak of 40 MB for 100,000 files whose paths take 10 MB gives (40 - 10) MB /
    // 100,000 = 300 bytes per file.
    std::printf("memory: peak %s bytes/file beyond the paths (goal <= 300), held after %s bytes/file\n",
                fixed((static_cast<double>(peak) - static_cast<double>(path_bytes)) / files, 1).c_str(),
                fixed((static_cast<double>(held) - static_cast<double>(path_bytes)) / files, 1).c_str());

    // Speed, warm cache, best of the rounds, the three taken in turn. Wall time is what
    // a user waits; processor time is steadier when others share the machine.
    Timing best_find{1e9, 1e9}, best_bare{1e9, 1e9}, best_list{1e9, 1e9};
    // Wall and processor time are kept separately, so the two best values may come from different
    // rounds.
    const auto keep_best = [](Timing& best, const Timing& t) {
        best.wall = std::min(best.wall, t.wall);
        best.cpu = std::min(best.cpu, t.cpu);
    };
    std::size_t bare_count = 0;
    for (int r = 0; r < rounds; ++r) {
        // Prints relative path, size and modification time, the same three facts the bare walk
        // keeps for each file.
        const auto find_time = run_timed({"find", dir, "-type", "f", "-printf", "%P\t%s\t%T@\n"});
        if (!find_time) {
            std::fprintf(stderr, "perf-list: find failed\n");
            return 1;
        }
        keep_best(best_find, *find_time);

        std::vector<BareFile> bare;
        keep_best(best_bare, time_here([&] {
                      std::string relative;
                      bare_walk(dir, relative, bare);
                  }));
        bare_count = bare.size();
        // The records are destroyed between the two timed spans, so list_drive does not run beside
        // all those path strings.
        bare = {};

        // Frees the previous listing outside the timed span; otherwise its destruction would be
        // charged to list_drive and two listings would be held at once.
        listing.reset();
        keep_best(
            best_list, time_here([&] {
                listing = std::make_shared<shiftover::drive::DriveListing>(shiftover::drive::list_drive(dir, stop, {}));
            }));
    }
    // All three rates divide the first listing's file count, so they differ only through their
    // times.
    const auto line = [&](const char* what, const Timing& t) {
        std::printf("%-13s wall %s s (%s files/s), processor %s s (%s files/s)\n", what, fixed(t.wall).c_str(),
                    fixed(files / t.wall, 0).c_str(), fixed(t.cpu).c_str(), fixed(files / t.cpu, 0).c_str());
    };
    line("find -printf:", best_find);
    line("bare walk:", best_bare);
    line("list_drive:", best_list);
    if (bare_count != listing->files.size()) std::printf("note: the bare walk saw %zu files\n", bare_count);
    // Equal counts cancel out, leaving find's time over list_drive's: 1.3 s against 1.0 s gives
    // 1.30, and higher is better. The next ratio is turned round, so there lower is better.
    std::printf("ratio list_drive files/s / find files/s: wall %s, processor %s (goal >= 1.30)\n",
                fixed(best_find.wall / best_list.wall, 2).c_str(), fixed(best_find.cpu / best_list.cpu, 2).c_str());
    std::printf("ratio list_drive time / bare walk time:  wall %s, processor %s (goal <= 1.15)\n",
                fixed(best_list.wall / best_bare.wall, 2).c_str(), fixed(best_list.cpu / best_bare.cpu, 2).c_str());

    // The upload body, generated into a 64 KiB buffer as a request would read it.
    const std::uint64_t rss_body = resident_bytes();
    // The listing is already part of rss_body, so the peak counts only what producing the body
    // adds to it.
    reset_peak_resident();
    start = Clock::now();
    const auto body = shiftover::api::make_listing_body(listing, "TaxDome Drive (" + dir + ")");
    std::vector<char> buffer(65536);
    std::uint64_t written = 0;
    // Either an empty result or zero bytes ends the loop. A body that stops short of its declared
    // length shows up as DIFFERENT below.
    while (const auto n = body->read(buffer.data(), buffer.size())) {
        if (*n == 0) break;
        written += *n;
    }
    const double body_time = seconds_since(start);
    const std::uint64_t body_peak = peak_resident_bytes() - rss_body;
    std::printf("listing body: %s MB (declared %s) in %s s, %s MB/s, %s files/s; memory peak +%s MB\n",
                fixed(static_cast<double>(written) / 1e6, 1).c_str(),
                written == *body->length ? "exactly" : "DIFFERENT", fixed(body_time).c_str(),
                fixed(static_cast<double>(written) / 1e6 / body_time, 0).c_str(), fixed(files / body_time, 0).c_str(),
                fixed(static_cast<double>(body_peak) / 1e6, 1).c_str());
    return 0;
}

const bench::Command perf_list_command{"perf-list", "DIR [--rounds N]",
                                       "time list_drive against find and a bare walk; memory; upload body",
                                       run_perf_list};

}  // namespace
