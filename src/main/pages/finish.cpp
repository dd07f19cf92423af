/*
 * Draws the last step: the outcome of the check against ZARVO, then the page for a finished
 * shiftover. Which one shows depends on which answer the state holds. Missing files come first and
 * end the check page early, so "Finish" is not offered while there are some. Files that were not
 * accepted do not hide it, but bring a checkbox for leaving them behind. A report can be saved
 * from either page.
 */
#include <algorithm>

#include "api/format.h"
#include "api/report.h"
#include "main/pages/pages.h"
#include "main/ui/widgets.h"
#include "move/finish.h"

namespace shiftover::ui {
namespace {

namespace palette = app::palette;

void report_button(app::AppState& state) {
    space(8);
    if (button("Save a report", !state.busy)) app::save_report(state);
    // The path is read from the state each frame, so the line stays for as long as the state keeps
    // it.
    if (state.move.check.report_saved_to) result_text("Saved to " + *state.move.check.report_saved_to, palette::muted);
}

// Needs both the check's answer and the run's progress, which are read without a test. The first
// line tells of this run, the figures of the whole check.
void check_page(app::AppState& state) {
    const api::CheckAnswer& answer = *state.move.check.answer;
    auto& p = *state.run.progress;
    page_title("Check that everything is there");
    text_wrapped(api::this_time_text(p.sent.load(), p.have.load()), palette::muted);
    space(12);
    figure_row({
        {api::format_count(answer.here), "files in ZARVO", palette::success},
        {api::format_count(answer.missing_count), "not in ZARVO yet",
         answer.missing_count > 0 ? palette::error : palette::muted},
        {api::format_count(answer.refused_count), "not accepted",
         answer.refused_count > 0 ? palette::notice : palette::muted},
        {api::format_count(answer.left_out_files), "left out with their folder", palette::muted},
    });
    space(12);

    if (answer.missing_count > 0) {
        callout(Tone::error, api::missing_notice(answer.missing_count));
        // Loaded once, so that the test and the notice use the same number even if the counter
        // changes.
        if (const std::uint64_t gone = p.gone.load(); gone > 0) {
            space(8);
            callout(Tone::notice, api::gone_notice(gone));
        }
        if (section("Show them", default_text_colour(), false, "missing")) {
            for (const auto& line : state.move.check.missing_lines) text_wrapped(line);
        }
        space(8);
        if (primary_button("Try again", !state.busy)) app::send_again(state);
        // Files deleted or renamed in TaxDome Drive stay missing until ZARVO has a new listing.
        same_line(12);
        if (row_button(api::list_again_label, !state.busy)) {
            app::list_drive_again(state);
            // Ends the frame's page here: answer refers into the state, and nothing reads it after
            // list_drive_again.
            return;
        }
        report_button(state);
        return;
    }
    if (answer.refused_count > 0) {
        callout(Tone::notice, api::refused_notice(answer.refused_count));
        if (section("Show them", default_text_colour(), false, "refused")) {
            // Caps the lines drawn: of 800 refused files the first 500 are listed, while the
            // notice above still gives the full count.
            const std::size_t shown = std::min<std::size_t>(answer.refused.size(), 500);
            for (std::size_t i = 0; i < shown; ++i) {
                text_wrapped(answer.refused[i].path + " \u2014 " + answer.refused[i].why);
            }
        }
        checkbox("Leave these files in TaxDome and finish", state.move.check.accept_refused);
    } else {
        callout(Tone::success, api::everything_there_notice);
    }
    space(12);
    // Asked after the checkbox is drawn, so can_finish gets the state with a tick made in this
    // frame.
    if (primary_button("Finish", app::can_finish(state))) app::finish(state);
    report_button(state);
}

void finished_page(app::AppState& state) {
    const api::FinishAnswer& answer = *state.move.check.finish_answer;
    page_title("Your shiftover is finished");
    callout(Tone::success, api::finished_notice(answer));
    space(10);
    text_wrapped(
        "Each client's documents are in their Documents, Internal, in the folder \"From "
        "TaxDome\". Share with a client what you mean to share.");
    space(6);
    text_wrapped(
        "You can run this app again at any time, for example just before you close your "
        "TaxDome account: it brings over only what is new.");
    if (state.connect.connection) {
        space(12);
        if (primary_button("Open ZARVO", true)) app::open_zarvo(state);
    }
    report_button(state);
}

}  // namespace

void draw_finish_page(app::AppState& state) {
    // Tested first, because the check's answer may still be there once the finish answer has come;
    // the finished page then wins.
    if (state.move.check.finish_answer) {
        finished_page(state);
    } else if (state.move.check.answer) {
        check_page(state);
    } else {
        page_title("Check that everything is there");
    }
}

}  // namespace shiftover::ui
