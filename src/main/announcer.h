#pragma once
// What is told to a screen reader without the user going to it: texts of polite live regions
// (the Move page's figures, error callouts) that changed. While a run goes on its figures
// change many times a second, so at most one announcement of figures is made every `gap`;
// what changed meanwhile is told together, as it stands then. A message (an error callout, the
// result of a press: a live text with no value, where a figure has its words as its value) is
// told at once and before any figure, and the figures wait a whole `gap` after it, so that
// they never cut it off.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace shiftover::app {

class Announcer {
public:
    using Clock = std::chrono::steady_clock;
    explicit Announcer(std::chrono::milliseconds gap = std::chrono::seconds(5)) : gap_(gap) {}

    // The frame's tree; `run_going_on` while a sending run is in progress. Returns the text to
    // announce now, if any.
    std::optional<std::string> next(const platform::access::Tree& tree, bool run_going_on, Clock::time_point now);

private:
    struct Live {
        std::uint64_t id = 0;
        std::string text;
        bool figure = false;
    };
    std::chrono::milliseconds gap_;
    std::vector<Live> seen_;              // the live texts of the last frame
    std::vector<std::uint64_t> pending_;  // ids whose change is not told yet, in order
    std::optional<Clock::time_point> last_told_;
    std::uint64_t page_ = 0;  // the id of the page's title
};

}  // namespace shiftover::app
