// shiftover-bench copy-hash FILE: reads a file as sending does, into a temporary copy.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "drive/copy.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace {

int run_copy_hash(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: shiftover-bench copy-hash FILE\n");
        return 2;
    }
    std::error_code ec;
    // The process id keeps runs at the same time from sharing one copy. If no temporary folder is
    // found, the first part is empty and the copy lands in the current folder.
    const auto temp = std::filesystem::temp_directory_path(ec) /
                      shiftover::platform::path_from_utf8("shiftover-bench-copy-" +
                                                          std::to_string(shiftover::platform::process_id()));
    // Stays false throughout: nothing in this command asks the copy to stop.
    std::atomic<bool> stop{false};
    const auto outcome = shiftover::drive::copy_and_hash(shiftover::platform::path_from_utf8(args[0]), temp, stop);
    // Done before the outcome is looked at, so that a partial copy goes too; an error from the
    // removal is ignored.
    std::filesystem::remove(temp, ec);
    if (!outcome.copy) {
        std::fprintf(stderr, "copy-hash: %s\n", outcome.error.c_str());
        return 1;
    }
    std::printf("%s  %llu bytes\n", outcome.copy->sha256.c_str(), static_cast<unsigned long long>(outcome.copy->size));
    return 0;
}

const bench::Command copy_hash_command{
    "copy-hash", "FILE", "copy a file to a temporary file while hashing it; print SHA-256 and bytes", run_copy_hash};

}  // namespace
