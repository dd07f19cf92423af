// The pictures of the user guide are made on Linux: on Windows no capture is ever ready.
#include "screen_capture.h"

namespace shiftover::testing {

ScreenCapture::ScreenCapture(int width, int height) : width_(width), height_(height) {}

ScreenCapture::~ScreenCapture() = default;

bool ScreenCapture::save(const std::filesystem::path&) { return false; }

}  // namespace shiftover::testing
