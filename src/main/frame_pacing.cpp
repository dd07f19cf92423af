#include "main/frame_pacing.h"

namespace shiftover::app {

std::optional<double> FramePacer::next_wait(bool work_now) {
    // Work that began or ended since the last frame: that frame is out of date.
    if (work_now != work_seen_) {
        settle_left_ = settle_frames;
        changed_ = true;
    }
    work_seen_ = work_now;
    if ((changed_ || unseen_input_) && settle_left_ > 0) {
        unseen_input_ = false;
        --settle_left_;
        return 0.0;
    }
    // A frame that showed work may be out of date as soon as it is drawn; a picture that
    // still changes is drawn again until it holds still.
    if (work_now || showed_work_ || changed_) return work_cadence_seconds;
    return std::nullopt;
}

void FramePacer::input_arrived() {
    settle_left_ = settle_frames;
    unseen_input_ = true;
}

void FramePacer::frame_drawn(bool showed_work, unsigned long long picture, bool window_appearing) {
    changed_ = first_ || picture != picture_ || window_appearing;
    first_ = false;
    picture_ = picture;
    if (showed_work != showed_work_) settle_left_ = settle_frames;
    showed_work_ = showed_work;
}

}  // namespace shiftover::app
