#include "main/key_events.h"

#include <algorithm>

namespace shiftover::app {

std::vector<KeyEvent> KeyEventQueue::take_frame() {
    std::vector<KeyEvent> frame;
    std::vector<int> touched;
    bool pressed = false;
    while (!waiting_.empty()) {
        const KeyEvent& e = waiting_.front();
        const bool character = e.action == KeyEvent::Action::character;
        if (!frame.empty() && (frame.front().action == KeyEvent::Action::character) != character) break;
        if (character) {
            frame.push_back(e);
            waiting_.pop_front();
            continue;
        }
        const bool release = e.action == KeyEvent::Action::release;
        // A key changes at most once a frame (a tap is seen down, then up; two taps are two
        // presses). Once a key went down in a frame, every release waits for the next: the
        // key is seen down with the keys held with it (Ctrl of Ctrl+V).
        if (std::find(touched.begin(), touched.end(), e.key) != touched.end() || (release && pressed)) break;
        pressed = pressed || !release;
        touched.push_back(e.key);
        frame.push_back(e);
        waiting_.pop_front();
    }
    return frame;
}

}  // namespace shiftover::app
