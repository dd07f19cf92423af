#pragma once
// Draws the harness's frames with the real renderer into a window of the display and saves
// them as PNG pictures: the screenshots of the user guide. Needs a display, and is made on
// Linux only: on Windows no capture is ever ready.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

struct GLFWwindow;

namespace shiftover::testing {

class ScreenCapture {
public:
    // Opens a window of the given size; call after the harness made its context current.
    ScreenCapture(int width, int height);
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    bool ready() const { return window_ != nullptr; }
    // Renders the last frame the harness drew and writes it to `path`.
    bool save(const std::filesystem::path& path);

private:
    GLFWwindow* window_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace shiftover::testing
