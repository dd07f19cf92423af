// shiftover-bench list DIR [--out FILE]: runs the real listing of TaxDome Drive.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "drive/listing.h"
#include "platform/path_text.h"

namespace {

int run_list(const std::vector<std::string>& args) {
    std::string folder, out_path;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The test for a following value keeps args[++i] in range. A repeated --out replaces the
        // earlier path, while a second folder is refused.
        if (args[i] == "--out" && i + 1 < args.size())
            out_path = args[++i];
        else if (folder.empty())
            folder = args[i];
        else {
            std::fprintf(stderr, "list: unexpected argument %s\n", args[i].c_str());
            return 2;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: shiftover-bench list DIR [--out FILE]\n");
        return 2;
    }
    std::atomic<bool> stop{false};
    const auto listing = shiftover::drive::list_drive(shiftover::platform::path_from_utf8(folder), stop, {});
    std::printf("files %zu\nnotes %zu\naccount folders %llu\n", listing.files.size(), listing.notes.size(),
                static_cast<unsigned long long>(listing.account_folders));
    for (const auto& note : listing.notes) std::printf("note: %s\n", note.c_str());
    if (!out_path.empty()) {
        // Binary mode keeps each '\n' a single byte, and trunc drops the lines of an earlier run.
        std::ofstream out(shiftover::platform::path_from_utf8(out_path), std::ios::binary | std::ios::trunc);
        for (const auto& f : listing.files) {
            // Both tabs are written even without an mtime, so a line still has three fields, the
            // last one empty: "a/b.pdf", tab, "1000", tab.
            out << f.path << '\t' << f.size << '\t';
            if (f.mtime) out << *f.mtime;
            out << '\n';
        }
        // Closing flushes what is still buffered, so a full disk shows in the stream state tested
        // next. A file that could not be opened is caught by the same test.
        out.close();
        if (!out) {
            std::fprintf(stderr, "list: %s could not be written\n", out_path.c_str());
            return 1;
        }
    }
    return 0;
}

const bench::Command list_command{"list", "DIR [--out FILE]",
                                  "list TaxDome Drive; with --out, one line per file: path, size, mtime", run_list};

}  // namespace
