/*
 * Draws the step in which the user says where TaxDome Drive is and has its files listed. The
 * folder comes from a found candidate, from typing or from the folder dialog. While a listing
 * runs, its counts and "Stop" take the place of the list button; once the state holds a result,
 * its figures, notices and notes follow below. The page reads the listing's progress anew each
 * frame and leaves the work to functions in app.
 */
#include <algorithm>

#include <imgui.h>

#include "api/format.h"
#include "api/listing.h"
#include "main/pages/pages.h"
#include "main/ui/widgets.h"
#include "move/check_import.h"
#include "move/dialogs.h"
#include "move/drive_step.h"
#include "platform/path_text.h"

namespace shiftover::ui {
namespace {

namespace palette = app::palette;

void before_you_start() {
    frame(
        [] {
            bold_text("Before you start");
            const char* items[] = {
                "Sign in to the TaxDome app as the firm's owner or an administrator, so that every "
                "account's folder shows.",
                "In TaxDome Drive, turn on \"Show archived accounts\", so that former clients' files "
                "come over too.",
                "Keep this computer on and connected until the move is finished. The files are read "
                "from TaxDome as they are sent.",
            };
            for (const char* item : items) {
                flow({{"\u2022 ", palette::accent, FontRole::bold}, {item, default_text_colour()}});
            }
        },
        app::Colour{0, 0, 0, 0}, 12, 12, 6, 0.0f, palette::panel);
}

// Needs a listing in the state; the page checks for one before the call.
void listing_result(app::AppState& state) {
    const auto& result = *state.move.drive.listing;
    const auto& listing = result.listing;
    space(12);
    figure_row({
        {api::format_count(listing.account_folders), "account folders", palette::ink},
        {api::format_count(static_cast<std::uint64_t>(listing.files.size())), "files", palette::ink},
        {app::listing_total_size(listing), "in all", palette::ink},
    });

    if (const auto notice = api::refused_files_notice(result.answer)) {
        space(8);
        callout(Tone::notice, *notice);
    }
    if (!listing.notes.empty()) {
        space(6);
        if (section(app::notes_heading(listing.notes.size()), palette::notice, false, "notes")) {
            // Caps the lines drawn in each frame: with 620 notes, the heading says 620 and the
            // first 500 are shown.
            const std::size_t shown = std::min<std::size_t>(listing.notes.size(), 500);
            for (std::size_t i = 0; i < shown; ++i) text_wrapped(listing.notes[i]);
        }
    }
    space(12);
    // A continued shiftover gets no "Next" here, only the figures and notes.
    if (!state.move.continuing) {
        if (primary_button("Next", app::can_leave_drive(state))) app::leave_drive(state);
    }
    // A new listing scrolls its figures and "Next" into view, even in a small window. (Not
    // by its address: a new listing may be made where the one before it was.)
    if (state.move.drive.shown_generation != state.move.drive.generation) {
        // Noting the generation makes the scroll happen once for each listing. Without it, the
        // page would jump back here in every frame and the user could not scroll away.
        state.move.drive.shown_generation = state.move.drive.generation;
        ImGui::SetScrollHereY(1.0f);
    }
}

}  // namespace

void draw_drive_page(app::AppState& state) {
    page_title("TaxDome Drive");
    if (state.move.continuing) {
        callout(Tone::accent,
                "List TaxDome Drive again. Sending continues where it stopped: files "
                "ZARVO already has are not read again.");
    } else {
        text_wrapped(
            "Every file in TaxDome Drive is listed first. Nothing is sent until you have "
            "checked the import. If your TaxDome files were copied somewhere else, such as "
            "OneDrive, choose that copy: the folder that holds one folder for each client.");
    }
    space(8);
    before_you_start();
    space(12);
    field_label("Where is TaxDome Drive?", default_text_colour(), FontRole::bold);
    if (state.drive.candidates.empty()) {
        text_wrapped("TaxDome Drive was not found by itself on this computer. Choose its folder.", palette::muted);
    }
    for (std::size_t i = 0; i < state.drive.candidates.size(); ++i) {
        const auto& candidate = state.drive.candidates[i];
        // The field holds the path as it is displayed, so the candidate is compared in that form.
        // No separate choice is kept: typing a candidate's displayed path by hand marks its button
        // too.
        const std::string shown = platform::path_display(candidate.path);
        ImGui::PushID(static_cast<int>(i));
        if (radio(candidate.label, state.drive.text == shown)) app::choose_drive_candidate(state, i);
        ImGui::PopID();
    }
    input_text("##drive_folder", state.drive.text, "Z:\\", 380);
    same_line(8);
    if (button("Choose\u2026", !app::dialog_open(state))) app::open_drive_dialog(state);

    space(12);
    // Asked once a frame, so that the progress and the list button are never both drawn.
    const bool listing = app::listing_running(state);
    if (listing) {
        const auto [files, folders] = app::listing_counts(state);
        text(app::listing_progress_text(files, folders));
        if (button("Stop")) app::stop_listing(state);
    } else {
        const char* label = state.move.drive.listing ? "List the files again" : "List the files";
        if (primary_button(label, app::can_list(state))) app::list_pressed(state);
    }
    if (app::offers_list_anyway(state)) checkbox("List it anyway", state.drive.list_anyway);
    // Checked apart from the running state: a result the state still holds is drawn even while
    // another listing runs.
    if (state.move.drive.listing) listing_result(state);
}

}  // namespace shiftover::ui
