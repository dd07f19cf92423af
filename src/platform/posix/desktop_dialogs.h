#pragma once
// The desktop's own file chooser on Linux: through the XDG desktop portal where the
// session has one, otherwise GTK's chooser. GTK and GLib are loaded when first needed,
// so the program starts and runs without them (the caller then falls back to zenity).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shiftover::platform::desktop {

struct ChooserRequest {
    std::string title;
    bool folder = false;                                // a folder instead of files
    bool multiple = false;                              // several files at once
    std::string filter_name;                            // empty: no filter
    std::vector<std::string> extensions;                // without dots
    std::optional<std::filesystem::path> start_folder;  // where the chooser opens
};

// Blocks until the user has chosen or cancelled (an empty list). Nothing when neither
// the portal nor GTK can show a chooser on this computer.
std::optional<std::vector<std::string>> choose(const ChooserRequest& request);

// "*.ext" and "*.EXT" for each extension (once where both are the same), in order:
// choosers match patterns case-sensitively.
std::vector<std::string> upper_and_lower_patterns(const std::vector<std::string>& extensions);

// Which chooser `choose` uses: "portal", "gtk", or "" when neither is there.
std::string chooser_kind();

}  // namespace shiftover::platform::desktop
