#pragma once
// When the window draws its next frame. The window draws only when something may have changed
// (input, work in progress, a picture that is still settling) and otherwise waits for input,
// so that it costs nothing while the user reads; but it never waits while its last picture may
// be out of date. Used by the window's loop only; no clock is read here.
#include <optional>

namespace shiftover::app {

class FramePacer {
public:
    // Frames drawn at once, one after the other, while the picture still changes after input
    // or after work started or ended: tables fitting their columns, windows fading in.
    static constexpr int settle_frames = 12;
    // The cadence while work runs (its spinner turns and its figures move) or while the
    // picture goes on changing past the frames above.
    static constexpr double work_cadence_seconds = 0.25;

    // How long the loop may wait for input before drawing the next frame: 0 for at once,
    // nothing for "until input arrives". `work_now`: a task or a run is in progress now
    // (looked at just before waiting, so that work that ended after the last frame is drawn).
    std::optional<double> next_wait(bool work_now);

    // The wait ended because input arrived: what it changes may take a few frames to settle,
    // and the frame after the one drawn for it is drawn whatever that one looked like: a
    // button's press and release that arrive together reach the toolkit one frame apart, and
    // the press alone may change nothing in the picture.
    void input_arrived();

    // After each frame: whether it showed work in progress, a digest of what it drew, and
    // whether a window began in it (the toolkit shows a new popup only from its second frame,
    // so a frame that opened one looks unchanged and must be followed by another).
    void frame_drawn(bool showed_work, unsigned long long picture, bool window_appearing = false);

private:
    bool first_ = true;
    unsigned long long picture_ = 0;
    bool changed_ = true;        // the last frame drew something other than the one before
    bool unseen_input_ = false;  // input arrived and only one frame has been drawn since
    bool showed_work_ = false;
    bool work_seen_ = false;  // work in progress when the loop last looked
    int settle_left_ = settle_frames;
};

}  // namespace shiftover::app
