// When the window draws its next frame: recorded sequences of frames and looks.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/frame_pacing.h"

using shiftover::app::FramePacer;

namespace {

// One step of the window's loop: a frame drawn (showing work or not, with a picture), a look
// before waiting (work in progress now, and the wait expected), or input arriving.
struct Step {
    // Has no default, so each step has to say which kind it is; the helpers below fill in only the
    // members that kind uses.
    enum Kind { draw, look, input } kind;
    bool work = false;
    // Stands for what the frame looks like: equal numbers are equal pictures, and a new number is
    // a picture that changed.
    unsigned long long picture = 0;
    // The wait expected from the pacer in seconds: 0 draws again immediately, and no value means
    // sleeping until input comes.
    std::optional<double> wait;  // for a look
    bool window_appearing = false;
};

Step draw(unsigned long long picture, bool work = false, bool appearing = false) {
    return {Step::draw, work, picture, {}, appearing};
}
Step look(std::optional<double> wait, bool work = false) { return {Step::look, work, 0, wait}; }
Step input() { return {Step::input, false, 0, {}}; }

constexpr double at_once = 0.0;
// Taken from the pacer itself, so the expected waits follow when the cadence is altered, and can
// be compared exactly.
constexpr double cadence = FramePacer::work_cadence_seconds;
const std::optional<double> until_input = std::nullopt;

// Frames of a spinner that turns on every frame while work runs, `n` of them.
std::vector<Step> spinning(int n, unsigned long long first) {
    // Each frame has a picture of its own, so the pacer never sees two alike. The first
    // settle_frames looks expect to draw at once and those after them the cadence: with
    // settle_frames + 3 frames from 10 on, the pictures are 10, 11, 12 and so forth, and the last
    // three looks expect the cadence.
    std::vector<Step> steps;
    for (int i = 0; i < n; ++i) {
        steps.push_back(draw(first + static_cast<unsigned long long>(i), true));
        steps.push_back(look(i < FramePacer::settle_frames ? at_once : cadence, true));
    }
    return steps;
}

// Lets a case put generated runs and steps written by hand one after the other.
std::vector<Step> join(std::vector<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(FramePacing, DrawsUntilThePictureIsFinalThenWaitsForInput) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the first case picture 1 is new, so the pacer wants another frame at once; the second
    // frame shows 1 again, so it waits for input. Input starts this over even though the picture
    // stays 1.
    const std::vector<Case> cases = {
        {"a still picture is drawn twice, then nothing until input",
         {draw(1), look(at_once), draw(1), look(until_input), input(), draw(1), look(at_once), draw(1),
          look(until_input)}},
        {"a popup begun in a frame that looks unchanged is drawn again, and shown",
         {draw(1), look(at_once), draw(1), look(until_input), input(), draw(1), look(at_once), draw(1, false, true),
          look(at_once), draw(2), look(at_once), draw(2), look(until_input)}},
        {"a table that fits its columns over three frames",
         {input(), draw(1), look(at_once), draw(2), look(at_once), draw(3), look(at_once), draw(3), look(until_input)}},
        {"work that ends after the frame was drawn and before the look: the frame is drawn again",
         join({spinning(FramePacer::settle_frames + 3, 10),
               {look(at_once, false), draw(99), look(at_once), draw(99), look(until_input)}})},
        {"a run that pauses: frames at the cadence until the picture shows it, then still",
         join({spinning(FramePacer::settle_frames + 2, 10),
               {draw(50, true), look(cadence, true), draw(51, false), look(at_once), draw(51), look(until_input)}})},
        {"a picture that never holds still is drawn again at the cadence, never left",
         join({{input()},
               [] {
                   // Like spinning(), but with no work going on: the limit on drawing at once must
                   // hold for changing pictures alone, or an idle window would keep the processor
                   // busy.
                   std::vector<Step> s;
                   for (int i = 0; i < FramePacer::settle_frames + 5; ++i) {
                       s.push_back(draw(100 + static_cast<unsigned long long>(i)));
                       s.push_back(look(i < FramePacer::settle_frames ? at_once : cadence));
                   }
                   return s;
               }()})},
        {"input while work runs lets what it changed settle at once",
         join({spinning(FramePacer::settle_frames + 2, 10), {input(), draw(70, true), look(at_once, true)}})},
        {"work that started without input: drawn at once, then at the cadence",
         {draw(1), look(at_once), draw(1), look(until_input), look(at_once, true), draw(2, true), look(at_once, true)}},
    };
    for (const auto& c : cases) {
        // The pacer remembers earlier frames and input, so each case needs a new one.
        FramePacer pacer;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            switch (s.kind) {
                case Step::draw: pacer.frame_drawn(s.work, s.picture, s.window_appearing); break;
                case Step::input: pacer.input_arrived(); break;
                // The step number counts from 0 through the joined list, looks, frames and input
                // alike.
                case Step::look: EXPECT_EQ(pacer.next_wait(s.work), s.wait) << c.what << ", step " << i; break;
            }
        }
    }
}

}  // namespace
