#pragma once
// Key presses and typed characters as the window receives them, handed to the toolkit a frame
// at a time. The toolkit sees only whether a key is down when a frame starts: a press and its
// release that arrive together (a quick tap, a shortcut sent by a tool, a paste with Ctrl+V)
// would never be seen, nor a V whose Ctrl was let go at once, nor the second of two quick taps.
// Each frame changes each key at most once, and takes no release after a press. Within a frame
// the toolkit applies the characters before the keys, so a frame takes either characters or
// keys, never both: "a", "b", Backspace, "c" stays in that order, and characters typed after a
// Tab go to the field Tab moved to. The rest wait for the next frame, in order. Window's thread
// only.
#include <deque>
#include <vector>

namespace shiftover::app {

struct KeyEvent {
    enum class Action { release, press, repeat, character };
    int key = 0;
    int scancode = 0;
    Action action = Action::press;
    int mods = 0;
    unsigned int character = 0;  // the typed character's code point, for Action::character
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A typed character as the queue holds it.
inline KeyEvent typed(unsigned int character) { return {0, 0, KeyEvent::Action::character, 0, character}; }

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
