#include "platform/file_dialog.h"

#include "platform/posix/desktop_dialogs.h"
#include "platform/process.h"

namespace shiftover::platform {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// zenity exits 1 on cancel and prints nothing; a missing zenity cannot be started at all.
DialogAnswer run_zenity(const std::vector<std::string>& argv) {
    const auto out = run_and_capture_status(argv);
    if (!out.started) return {false, {}};
    if (out.exit_code != 0) return {true, {}};
    return {true, lines_of(out.output)};
}

// zenity opens at the folder a file name ends in; the name is the system's own bytes.
std::vector<std::string> with_start(std::vector<std::string> argv, const std::optional<std::filesystem::path>& folder) {
    if (folder) argv.push_back("--filename=" + (*folder / "").native());
    return argv;
}

}  // namespace

// The desktop's own chooser (portal or GTK) first; zenity where neither is there.
DialogAnswer choose_files(const std::string& title, const std::string& filter_name,
                          const std::vector<std::string>& extensions,
                          const std::optional<std::filesystem::path>& start_folder) {
    if (auto chosen = desktop::choose({title, false, true, filter_name, extensions, start_folder}))
        return {true, std::move(*chosen)};
    std::string patterns;
    for (const auto& pattern : desktop::upper_and_lower_patterns(extensions)) patterns += " " + pattern;
    return run_zenity(with_start({"zenity", "--file-selection", "--multiple", "--separator=\n", "--title=" + title,
                                  "--file-filter=" + filter_name + " |" + patterns},
                                 start_folder));
}

DialogAnswer choose_folder(const std::string& title, const std::optional<std::filesystem::path>& start_folder) {
    if (auto chosen = desktop::choose({title, true, false, {}, {}, start_folder})) return {true, std::move(*chosen)};
    return run_zenity(with_start({"zenity", "--file-selection", "--directory", "--title=" + title}, start_folder));
}

}  // namespace shiftover::platform
