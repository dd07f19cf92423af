// Key events handed to the toolkit a frame at a time.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/key_events.h"

using shiftover::app::KeyEvent;
using shiftover::app::KeyEventQueue;
using Action = KeyEvent::Action;

namespace {

constexpr int ctrl = 341, v = 86, tab = 258;
KeyEvent down(int key) { return {key, 0, Action::press, 0}; }
KeyEvent up(int key) { return {key, 0, Action::release, 0}; }
KeyEvent again(int key) { return {key, 0, Action::repeat, 0}; }

// No key appears twice in one frame in these cases, and the frames joined together give back the
// order of arrival. A second event for a key already in the frame closes that frame, and whatever
// arrived behind it waits too.
TEST(KeyEvents, EveryPressIsSeenDownForAFrameBeforeItsRelease) {
    struct Case {
        const char* what;
        std::vector<KeyEvent> arrived;              // all at once, before one frame
        // Ends with an empty frame, which shows that nothing is left over; the waiting check below
        // counts on it.
        std::vector<std::vector<KeyEvent>> frames;  // what each frame is given
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {{}}},
        {"a key held down over frames", {down(tab)}, {{down(tab)}, {}}},
        {"a quick tap", {down(tab), up(tab)}, {{down(tab)}, {up(tab)}, {}}},
        {"Ctrl+V sent at once", {down(ctrl), down(v), up(v), up(ctrl)}, {{down(ctrl), down(v)}, {up(v), up(ctrl)}, {}}},
        {"two taps of one key",
         {down(tab), up(tab), down(tab), up(tab)},
         {{down(tab)}, {up(tab)}, {down(tab)}, {up(tab)}, {}}},
        {"keys of a word typed fast",
         {down(v), up(v), down(tab), up(tab)},
         {{down(v)}, {up(v), down(tab)}, {up(tab)}, {}}},
        {"a repeat is a press", {down(tab), again(tab), up(tab)}, {{down(tab)}, {again(tab)}, {up(tab)}, {}}},
        {"a release of a key pressed earlier goes at once", {up(ctrl), down(v)}, {{up(ctrl), down(v)}, {}}},
        {"Ctrl let go before V, as tools send it",
         {down(ctrl), down(v), up(ctrl), up(v)},
         {{down(ctrl), down(v)}, {up(ctrl), up(v)}, {}}},
    };
    for (const auto& c : cases) {
        // A fresh queue for each case, so a key left down in one cannot affect the next.
        KeyEventQueue queue;
        for (const auto& e : c.arrived) queue.push(e);
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            EXPECT_EQ(queue.take_frame(), c.frames[f]) << c.what << ", frame " << f;
            // Asked after the take, so it tells whether events remain for a later frame. The quick
            // tap lists three frames: after frame 0, 1 < 2 expects true; after frame 1, 2 < 2
            // expects false, as only the empty frame is left.
            EXPECT_EQ(queue.waiting(), f + 1 < c.frames.size() - 1) << c.what << ", frame " << f;
        }
    }
}

}  // namespace
