// shiftover-bench gen-tree DIR --accounts N --files N [--min-bytes MIN] [--bytes MAX]
//                          [--unique] [--mixed MB] [--seed S]: makes a TaxDome Drive-like
// tree for the benchmarks: one folder per account with TaxDome's three folders, year
// folders and documents of varied names and sizes.
//   sizes MIN..MAX (MIN 0 unless given): every file a prefix of one pattern, so that a large tree holds few
//     distinct contents (the server keeps each content once); --unique starts each file
//     with its own number instead, so that every non-empty file is a content of its own;
//   --mixed MB: about MB megabytes of documents as an office keeps them: most of
//     20-500 KB, some of 1-5 MB, a few of 10-50 MB, each of its own random bytes
//     (--files is then ignored).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench_registry.h"
#include "cmd_perf_common.h"

namespace {

const char* const kinds[] = {"Invoice",           "Tax return", "Bank statement", "Payroll summary", "Receipt",
                             "Engagement letter", "W-2",        "1099-NEC",       "Balance sheet",   "Scan"};
const char* const extensions[] = {".pdf", ".pdf", ".pdf", ".xlsx", ".docx", ".jpg", ".csv", ".png"};
const char* const names[] = {"Acme", "Birch",   "Cedar",    "Delta", "Ember", "Fjord",     "Granite", "Harbor",
                             "Iris", "Juniper", "Keystone", "Lumen", "Maple", "Northwind", "Orchid",  "Pioneer"};

bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// What a file holds: a prefix of the pattern, optionally led by the file's number, or
// random bytes of its own.
struct Content {
    const std::vector<char>& pattern;
    bool unique = false;
    bool random = false;
    std::uint64_t seed = 1;
};

bool write_file(const std::string& path, const Content& content, std::uint64_t number, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    if (content.random) {
        std::uint64_t state = content.seed * 0x100000001B3ull + number;
        std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
        for (std::uint64_t left = size; ok && left > 0;) {
            for (auto& word : block) word = splitmix(state);
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(left, block.size() * sizeof(std::uint64_t)));
            ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
            left -= n;
        }
    } else if (size > 0) {
        std::string head;
        if (content.unique) head = '#' + std::to_string(number) + "\n";
        head.resize(std::min<std::size_t>(head.size(), size));
        ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
        const std::size_t rest = size - head.size();
        ok = ok && (rest == 0 || ::write(fd, content.pattern.data(), rest) == static_cast<ssize_t>(rest));
    }
    return ::close(fd) == 0 && ok;
}

// Sizes of an office's documents adding up to about `total` bytes: by count 94 % of
// 20-500 KB, 5.5 % of 1-5 MB and 0.5 % of 10-50 MB (by bytes about 45 %, 30 % and 25 %).
std::vector<std::uint64_t> mixed_sizes(std::uint64_t total, std::uint64_t seed) {
    std::uint64_t state = seed;
    const auto between = [&](std::uint64_t low, std::uint64_t high) {
        return low + splitmix(state) % (high - low + 1);
    };
    std::vector<std::uint64_t> sizes;
    std::uint64_t sum = 0;
    while (sum < total) {
        const std::uint64_t pick = splitmix(state) % 1000;
        const std::uint64_t size = pick < 5    ? between(10'000'000, 50'000'000)
                                   : pick < 60 ? between(1'000'000, 5'000'000)
                                               : between(20'000, 500'000);
        sizes.push_back(size);
        sum += size;
    }
    return sizes;
}

int run_gen_tree(const std::vector<std::string>& args) {
    std::string root;
    unsigned long long accounts = 2000, files = 200000, min_bytes = 0, max_bytes = 2048, mixed_mb = 0, seed = 1;
    bool unique = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--accounts" && has_value)
            accounts = std::stoull(args[++i]);
        else if (args[i] == "--files" && has_value)
            files = std::stoull(args[++i]);
        else if (args[i] == "--bytes" && has_value)
            max_bytes = std::stoull(args[++i]);
        else if (args[i] == "--min-bytes" && has_value)
            min_bytes = std::stoull(args[++i]);
        else if (args[i] == "--mixed" && has_value)
            mixed_mb = std::stoull(args[++i]);
        else if (args[i] == "--seed" && has_value)
            seed = std::stoull(args[++i]);
        else if (args[i] == "--unique")
            unique = true;
        else if (root.empty())
            root = args[i];
        else {
            std::fprintf(stderr, "gen-tree: unexpected argument %s\n", args[i].c_str());
            return 2;
        }
    }
    if (root.empty() || accounts == 0 || min_bytes > max_bytes) {
        std::fprintf(
            stderr,
            "usage: shiftover-bench gen-tree DIR --accounts N --files N [--min-bytes MIN] [--bytes MAX] [--unique] "
            "[--mixed MB] [--seed S]\n");
        return 2;
    }
    const auto start = bench::perf::Clock::now();
    if (!make_dir(root)) {
        std::perror(root.c_str());
        return 1;
    }
    std::vector<char> pattern(max_bytes + 1);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + (i * 7) % 26);
    const std::vector<std::uint64_t> sizes = mixed_mb > 0 ? mixed_sizes(mixed_mb * 1'000'000, seed)
                                                          : std::vector<std::uint64_t>{};
    if (mixed_mb > 0) files = sizes.size();
    const Content content{pattern, unique, mixed_mb > 0, seed};

    unsigned long long made = 0;
    std::uint64_t bytes = 0;
    for (unsigned long long a = 0; a < accounts; ++a) {
        char account[96];
        std::snprintf(account, sizeof account, "/%s %s %04llu", names[a % 16], (a % 3) ? "LLC" : "Family", a);
        const std::string base = root + account;
        const std::string folders[] = {base, base + "/Private", base + "/Firm docs shared with client",
                                       base + "/Client uploaded documents"};
        for (const auto& f : folders)
            if (!make_dir(f)) {
                std::perror(f.c_str());
                return 1;
            }
        // This account's share of the files, spread over the three folders and year folders.
        const unsigned long long share = files / accounts + (a < files % accounts ? 1 : 0);
        for (unsigned long long k = 0; k < share; ++k, ++made) {
            std::string folder = folders[1 + k % 3];
            if (k % 4 != 0) {
                folder += '/' + std::to_string(2019 + k % 6);
                make_dir(folder);
            }
            char name[128];
            std::snprintf(name, sizeof name, "/%s %04llu-%02llu-%02llu #%llu%s", kinds[(made * 7) % 10],
                          2019 + made % 6, 1 + made % 12, 1 + made % 28, made, extensions[made % 8]);
            const std::uint64_t size = mixed_mb > 0 ? sizes[made]
                                       : max_bytes == 0
                                           ? 0
                                           : min_bytes + (made * 2654435761u) % (max_bytes - min_bytes + 1);
            if (!write_file(folder + name, content, made, size)) {
                std::perror((folder + name).c_str());
                return 1;
            }
            bytes += size;
        }
    }
    std::printf("made %llu account folders and %llu files (%s MB) in %s s\n", accounts, made,
                bench::perf::fixed(static_cast<double>(bytes) / 1e6, 1).c_str(),
                bench::perf::fixed(bench::perf::seconds_since(start), 1).c_str());
    return 0;
}

const bench::Command gen_tree_command{
    "gen-tree", "DIR --accounts N --files N [--min-bytes MIN] [--bytes MAX] [--unique] [--mixed MB]",
    "make a TaxDome Drive-like tree for the benchmarks", run_gen_tree};

}  // namespace
