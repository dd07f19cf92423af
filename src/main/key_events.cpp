#include "main/key_events.h"

#include <algorithm>

namespace shiftover::app {

std::vector<KeyEvent> KeyEventQueue::take_frame() {
    std::vector<KeyEvent> frame;
    std::vector<int> pressed;
    while (!waiting_.empty()) {
        const KeyEvent& e = waiting_.front();
        const bool pressed_here = std::find(pressed.begin(), pressed.end(), e.key) != pressed.end();
        // A release of a key pressed in this frame, or a second press of it, waits.
        if (pressed_here) break;
        if (e.action != KeyEvent::Action::release) pressed.push_back(e.key);
        frame.push_back(e);
        waiting_.pop_front();
    }
    return frame;
}

}  // namespace shiftover::app
