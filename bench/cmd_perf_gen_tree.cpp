// shiftover-bench gen-tree DIR --accounts N --files N [--bytes N]: makes a TaxDome
// Drive-like tree for the benchmarks: one folder per account with TaxDome's three
// folders, year folders and documents of varied names and sizes.
#include <cerrno>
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

const char* const kinds[] = {"Invoice", "Tax return", "Bank statement", "Payroll summary", "Receipt",
                             "Engagement letter", "W-2", "1099-NEC", "Balance sheet", "Scan"};
const char* const extensions[] = {".pdf", ".pdf", ".pdf", ".xlsx", ".docx", ".jpg", ".csv", ".png"};
const char* const names[] = {"Acme", "Birch", "Cedar", "Delta", "Ember", "Fjord", "Granite", "Harbor", "Iris",
                             "Juniper", "Keystone", "Lumen", "Maple", "Northwind", "Orchid", "Pioneer"};

bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool write_file(const std::string& path, const std::vector<char>& content, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = size == 0 || ::write(fd, content.data(), size) == static_cast<ssize_t>(size);
    return ::close(fd) == 0 && ok;
}

int run_gen_tree(const std::vector<std::string>& args) {
    std::string root;
    unsigned long long accounts = 2000, files = 200000, max_bytes = 2048;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--accounts" && has_value) accounts = std::stoull(args[++i]);
        else if (args[i] == "--files" && has_value) files = std::stoull(args[++i]);
        else if (args[i] == "--bytes" && has_value) max_bytes = std::stoull(args[++i]);
        else if (root.empty()) root = args[i];
        else {
            std::fprintf(stderr, "gen-tree: unexpected argument %s\n", args[i].c_str());
            return 2;
        }
    }
    if (root.empty() || accounts == 0) {
        std::fprintf(stderr, "usage: shiftover-bench gen-tree DIR --accounts N --files N [--bytes MAX]\n");
        return 2;
    }
    const auto start = bench::perf::Clock::now();
    if (!make_dir(root)) {
        std::perror(root.c_str());
        return 1;
    }
    std::vector<char> content(max_bytes + 1);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7) % 26);

    unsigned long long made = 0;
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
                folder += "/" + std::to_string(2019 + k % 6);
                make_dir(folder);
            }
            char name[128];
            std::snprintf(name, sizeof name, "/%s %04llu-%02llu-%02llu #%llu%s", kinds[(made * 7) % 10],
                          2019 + made % 6, 1 + made % 12, 1 + made % 28, made, extensions[made % 8]);
            const std::size_t size = max_bytes == 0 ? 0 : (made * 2654435761u) % (max_bytes + 1);
            if (!write_file(folder + name, content, size)) {
                std::perror((folder + name).c_str());
                return 1;
            }
        }
    }
    std::printf("made %llu account folders and %llu files in %s s\n", accounts, made,
                bench::perf::fixed(bench::perf::seconds_since(start), 1).c_str());
    return 0;
}

const bench::Command gen_tree_command{"gen-tree", "DIR --accounts N --files N [--bytes MAX]",
                                      "make a TaxDome Drive-like tree for the benchmarks", run_gen_tree};

}  // namespace
