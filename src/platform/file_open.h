#pragma once
// A file opened for reading as one owned value, or the system's words for why it could not be.
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "platform/file_io.h"

namespace shiftover::platform {

using OpenFile = std::unique_ptr<InputFile>;

// The file opened for reading, or the system's error text (e.g. "No such file or directory").
inline std::variant<OpenFile, std::string> open_for_reading(const std::filesystem::path& path) {
    auto file = std::make_unique<InputFile>();
    if (auto error = file->open(path)) return std::move(error->text);
    return file;
}

}  // namespace shiftover::platform
