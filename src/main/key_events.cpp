#include "main/key_events.h"

#include <algorithm>

namespace shiftover::app {

std::vector<KeyEvent> KeyEventQueue::take_frame() {
    std::vector<KeyEvent> frame;
    std::vector<int> pressed;
    while (!waiting_.empty()) {
        const KeyEvent& e = waiting_.front();
        const bool release = e.action == KeyEvent::Action::release;
        // Once a key went down in this frame, every release waits for the next: the key is
        // seen down with the keys held with it (Ctrl of Ctrl+V). So does a second press.
        if (release ? !pressed.empty() : std::find(pressed.begin(), pressed.end(), e.key) != pressed.end()) break;
        if (!release) pressed.push_back(e.key);
        frame.push_back(e);
        waiting_.pop_front();
    }
    return frame;
}

}  // namespace shiftover::app
