#pragma once
// The system's own dialogs for choosing files and folders. Both block until the user has
// chosen or cancelled, so they run on a thread of their own, never the window's.
#include <optional>
#include <string>
#include <vector>

namespace shiftover::platform {

struct DialogAnswer {
    bool available = true;          // false: this computer has no dialog the program can open
    std::vector<std::string> paths; // empty when the user cancelled
};

// Several files, with one named filter of extensions (without dots).
DialogAnswer choose_files(const std::string& title, const std::string& filter_name,
                          const std::vector<std::string>& extensions);

// One folder, with no starting folder and no filter.
DialogAnswer choose_folder(const std::string& title);

}  // namespace shiftover::platform
