#include "api/format.h"
#include "api/report.h"
#include "api/send_progress.h"
#include "main/pages/pages.h"
#include "main/ui/widgets.h"
#include "move/connect.h"
#include "move/finish.h"
#include "move/sending.h"

namespace shiftover::ui {
namespace {

namespace palette = app::palette;

// The choice of upload speed, before and during a run; each change holds within a second.
void draw_upload_speed(app::AppState& state, bool running) {
    bold_text("Upload speed");
    space(4);
    const api::UploadSpeed chosen = state.run.upload_pace->chosen();
    if (radio("Leave room for the office", chosen.mode == api::SpeedMode::automatic))
        app::choose_speed_mode(state, api::SpeedMode::automatic);
    if (radio("As fast as possible", chosen.mode == api::SpeedMode::full))
        app::choose_speed_mode(state, api::SpeedMode::full);
    if (radio("At most", chosen.mode == api::SpeedMode::at_most)) {
        app::choose_speed_mode(state, api::SpeedMode::at_most);
        app::type_speed_limit(state);
    }
    same_line(8);
    // Its id reads as its name to a screen reader: the field has no label of its own.
    if (input_text("##Upload limit in Mbit/s", state.run.limit_text, "", 70)) app::type_speed_limit(state);
    same_line(8);
    text("Mbit/s");
    bool full_outside = chosen.full_outside_office_hours;
    if (checkbox("Full speed outside office hours (weekdays 7:00\u201318:00 are office hours)", full_outside))
        app::choose_full_outside_office_hours(state, full_outside);
    if (state.run.limit_invalid) {
        space(4);
        callout(Tone::error, api::mbit_message);
    }
    if (running) {
        space(4);
        text(app::upload_speed_line(state), palette::muted);
    }
}

}  // namespace

void draw_move_page(app::AppState& state) {
    auto& p = *state.run.progress;
    const bool running = p.running.load();
    page_title("Moving the documents");
    if (running) {
        text_wrapped(
            "Keep this app open and this computer connected. You can pause at any time; "
            "nothing is sent twice.");
    } else {
        text("Paused.");
    }
    const std::uint64_t total = p.total.load();
    const std::uint64_t shown_total = total == 0 ? 1 : total;
    const std::uint64_t done = p.done.load();
    space(10);
    progress_bar(static_cast<float>(static_cast<double>(done) / static_cast<double>(shown_total)),
                 api::format_count(done) + " of " + api::format_count(shown_total) + " files", palette::accent);
    const auto reading = p.reading_copy();
    if (running) {
        // The line is kept while the run goes on, so that nothing below it moves when it appears.
        space(4);
        text(state.run.time_left.text().value_or(" "), palette::muted);
    }
    space(10);
    const std::uint64_t refused = p.refused.load();
    const std::uint64_t failed = p.failed.load();
    figure_row({
        {api::format_count(p.sent.load()), "brought over (" + api::format_size(p.bytes_sent.load()) + ")",
         palette::success},
        {api::format_count(p.have.load()), "already in ZARVO", palette::ink},
        {api::format_count(p.skip.load()), "left out", palette::muted},
        {api::format_count(refused), "not accepted", refused > 0 ? palette::notice : palette::muted},
        {api::format_count(failed), "to try again", failed > 0 ? palette::error : palette::muted},
    });

    if (const std::uint64_t gone = p.gone.load(); gone > 0) {
        space(6);
        text_wrapped(api::gone_line(gone), palette::muted);
    }
    // ZARVO, or the way to it, is away: who, since when, and that the move goes on by itself.
    if (const auto hold = p.hold_copy(); running && hold) {
        space(8);
        callout(Tone::notice, *hold);
    }
    // The run waits for room on the disk of the copies: what to free, and that it goes on by itself.
    if (const auto room_wait = p.room_wait_copy(); running && room_wait) {
        space(8);
        callout(Tone::notice, *room_wait);
    }
    const auto fatal = p.fatal_copy();
    if (fatal) {
        space(8);
        callout(Tone::error, *fatal);
    }
    space(12);
    if (running) {
        if (button("Pause")) app::pause_run(state);
    } else if (fatal) {
        // Only a refused key stops a run: the way on is a new code.
        if (primary_button(app::connect_again_label, app::can_connect_again(state))) {
            app::connect_again(state);
            return;
        }
        same_line(12);
        if (row_button("Continue", !state.busy)) app::send_again(state);
    } else {
        if (row_button("Continue", !state.busy)) app::send_again(state);
        same_line(12);
        if (primary_button("Check that everything is there", !state.busy)) app::start_check(state);
    }
    space(18);
    draw_upload_speed(state, running);
    // The files being read come last: their number changes all the time, and nothing below
    // them may move under the mouse.
    if (!reading.empty()) space(12);
    for (const auto& line : app::reading_lines(reading, app::reading_lines_shown)) text(line, palette::muted);
}

}  // namespace shiftover::ui
