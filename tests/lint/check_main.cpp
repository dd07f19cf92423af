// path-text-check ROOT [--check DIR]... [--skip PATH]...: runs the rules of
// path_text_rules.h over the C++ files below each DIR of ROOT, leaving out each PATH (a file
// or folder relative to ROOT) and what this codebase keeps for POSIX systems alone (folders
// named posix, files named posix_test.cpp). Prints each finding as "file:line: rule".
// Ends with 1 when anything was found, 2 when no file was checked at all or a folder to
// check is missing, so that a check that saw nothing never passes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "path_text_rules.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: path-text-check ROOT [--check DIR]... [--skip PATH]...\n", stderr);
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<std::string> checked, skipped;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--check")
            checked.push_back(argv[i + 1]);
        else if (option == "--skip")
            skipped.push_back(argv[i + 1]);
        else {
            std::fprintf(stderr, "path-text-check: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const auto left_out = [&](const std::string& relative) {
        for (const auto& skip : skipped)
            if (relative == skip || relative.rfind(skip + "/", 0) == 0) return true;
        for (const auto& piece : fs::path(relative))
            if (piece == "posix" || piece == "posix_test.cpp") return true;
        return false;
    };
    std::size_t files = 0, findings = 0;
    for (const auto& dir : checked) {
        if (!fs::is_directory(root / dir)) {
            std::fprintf(stderr, "path-text-check: %s is not a folder\n", (root / dir).c_str());
            return 2;
        }
        std::vector<fs::path> sources;
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) sources.push_back(entry.path());
        }
        std::sort(sources.begin(), sources.end());
        for (const auto& source : sources) {
            const std::string relative = fs::relative(source, root).generic_string();
            if (left_out(relative)) continue;
            std::ifstream in(source, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            ++files;
            for (const auto& finding : path_text_check::find_narrow_conversions(text.str())) {
                std::printf("%s:%d: %s\n", relative.c_str(), finding.line, finding.rule.c_str());
                ++findings;
            }
        }
    }
    if (files == 0) {
        std::fputs("path-text-check: no file was checked\n", stderr);
        return 2;
    }
    std::printf("path-text-check: %zu files checked, %zu findings\n", files, findings);
    return findings == 0 ? 0 : 1;
}
