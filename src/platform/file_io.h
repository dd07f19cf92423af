#pragma once
// Plain files read and written in large pieces, with errors as the system's texts.
// Each object closes its file when it goes away, on every path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace shiftover::platform {

// Why a file could not be opened for reading.
enum class OpenFailure : std::uint8_t {
    other,        // may pass: in use by another program, no access just now, an input/output error
    gone,         // it no longer exists: no such file, or a folder on its way is gone
    not_regular,  // it is not a regular file (a pipe, socket, device or folder), so it is never read
};

// The error text of a file that is not a regular file.
inline constexpr const char* not_regular_text = "not a regular file";

struct OpenError {
    OpenFailure failure = OpenFailure::other;
    std::string text;  // the system's error text
};

struct IoResult {
    std::size_t count = 0;             // bytes moved
    std::optional<std::string> error;  // the system's error text when the call failed
};

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens an existing regular file for reading, without waiting on it: a pipe or a
    // device is refused, never read. The error when that fails.
    std::optional<OpenError> open(const std::filesystem::path& path);
    // Reads up to `size` bytes; a count of 0 without error is the end of the file.
    IoResult read(void* buffer, std::size_t size);

private:
    std::intptr_t handle_ = -1;
};

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the file, or truncates it when it exists; the error text when that fails.
    std::optional<std::string> create(const std::filesystem::path& path);
    // Writes all `size` bytes or fails.
    std::optional<std::string> write_all(const void* data, std::size_t size);
    // Closes the file and reports a failure to finish writing it.
    std::optional<std::string> close();
    // Whether the last call that failed did so because the disk, or this user's share of it,
    // is full: the writer's disk is to blame, not what was being written.
    bool out_of_space() const { return out_of_space_; }

private:
    std::intptr_t handle_ = -1;
    bool out_of_space_ = false;
};

}  // namespace shiftover::platform
