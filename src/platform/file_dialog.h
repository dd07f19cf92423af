#pragma once
// The system's own dialogs for choosing files and folders. Both block until the user has
// chosen or cancelled, so they run on a thread of their own, never the window's.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shiftover::platform {

struct DialogAnswer {
    bool available = true;           // false: this computer has no dialog the program can open
    std::vector<std::string> paths;  // empty when the user cancelled
};

// Several files, with one named filter of extensions (without dots). The dialog opens at
// `start_folder` when one is given (an existing folder), else where the system chooses.
DialogAnswer choose_files(const std::string& title, const std::string& filter_name,
                          const std::vector<std::string>& extensions,
                          const std::optional<std::filesystem::path>& start_folder = std::nullopt);

// One folder, with no filter, opening at `start_folder` as choose_files does.
DialogAnswer choose_folder(const std::string& title,
                           const std::optional<std::filesystem::path>& start_folder = std::nullopt);

// The user's Downloads folder, where browsers save what they download; nothing when this
// user has none. Reads the file system: called off the window's thread.
std::optional<std::filesystem::path> downloads_folder();

}  // namespace shiftover::platform
