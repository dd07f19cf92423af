#pragma once
// Key presses as the window receives them, handed to the toolkit a frame at a time. The
// toolkit sees only whether a key is down when a frame starts: a press and its release that
// arrive together (a quick tap, a shortcut sent by a tool, a paste with Ctrl+V) would never be
// seen, nor a V whose Ctrl was let go at once, nor the second of two quick taps. Each frame
// changes each key at most once, and takes no release after a press; the rest wait for the
// next frame, in order. Window's thread only.
#include <deque>
#include <vector>

namespace shiftover::app {

struct KeyEvent {
    enum class Action { release, press, repeat };
    int key = 0;
    int scancode = 0;
    Action action = Action::press;
    int mods = 0;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

class KeyEventQueue {
public:
    void push(const KeyEvent& event) { waiting_.push_back(event); }
    // The events for the next frame, in the order they came.
    std::vector<KeyEvent> take_frame();
    // Events are left for a later frame: draw it at once.
    bool waiting() const { return !waiting_.empty(); }

private:
    std::deque<KeyEvent> waiting_;
};

}  // namespace shiftover::app
