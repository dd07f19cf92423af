/*
 * Draws the offer to continue a pending shiftover, with "Start again" beside it where its summary
 * allows that.
 */
#include "api/continue_offer.h"
#include "main/pages/pages.h"
#include "main/ui/widgets.h"
#include "move/connect.h"

namespace shiftover::ui {

// Call it only while pending_shiftover holds a value: it is read without a check.
void draw_continue_offer(app::AppState& state) {
    // A copy: "Continue it" lets go of the state's.
    const api::ShiftoverSummary summary = *state.move.pending_shiftover;
    page_title("Connect to your ZARVO");
    space(4);
    callout(Tone::notice, api::continue_offer_text(summary));
    space(12);
    if (primary_button("Continue it", !state.busy)) {
        app::continue_it(state);
        return;
    }
    if (api::offers_start_again(summary)) {
        same_line(12);
        if (row_button("Start again")) app::start_again(state);
    }
}

}  // namespace shiftover::ui
