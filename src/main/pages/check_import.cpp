/*
 * Draws the page that shows what an import would do and takes the user's decisions before it
 * starts. Each frame is drawn afresh from the state: without a preview there is at most the button
 * that works one out, and with one come its counts, the clients and folders to decide, and
 * "Import". Presses are not handled here but passed to functions in app, together with the state.
 * "Import" on the page only asks for a confirmation; the import itself starts from the dialog, by
 * its own "Import" or by Enter.
 */
#include <imgui.h>

#include "api/format.h"
#include "api/preview.h"
#include "main/pages/pages.h"
#include "main/ui/widgets.h"
#include "move/check_import.h"

namespace shiftover::ui {
namespace {

namespace palette = app::palette;

// The gap below the frame belongs to the row, so the loops that draw rows add no space between
// them.
void row_frame(const std::function<void()>& content) {
    frame(content, palette::border, 12, 12, 6);
    space(6);
}

void clients_section(app::AppState& state, const api::Preview& preview) {
    const auto& clients = preview.to_decide;
    if (clients.empty()) return;
    space(14);
    bold_text(api::clients_to_decide_heading(clients.size()), palette::notice);
    text_wrapped(
        "ZARVO found a client with the same name or email, but nothing that proves it is the "
        "same person. Choose for each one.",
        palette::muted);
    space(6);
    // The heading counts every client, but rows are drawn only up to this limit; the note after
    // the loop covers the rest.
    const std::size_t shown = std::min(clients.size(), api::clients_to_decide_shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& client = clients[i];
        // ImGui tells widgets apart by label and id stack, and the same labels come back in every
        // row. The row's index, and inside it the candidate's, keep two equal labels apart. Each
        // PushID needs its PopID, or the ids of all that follows shift.
        ImGui::PushID(static_cast<int>(i));
        row_frame([&] {
            bold_text(client.name);
            if (!client.details.empty()) text_wrapped(client.details, palette::muted);
            for (std::size_t c = 0; c < client.candidates.size(); ++c) {
                ImGui::PushID(static_cast<int>(c));
                control_context(client.name);
                if (button(api::candidate_label(client.candidates[c])))
                    app::decide_client(state, client.key, client.candidates[c].id);
                ImGui::PopID();
            }
            control_context(client.name);
            // The last argument is either a candidate's id, as above, or one of the words "new"
            // and "skip", which stand in the place of an id.
            if (button(api::add_as_new_label)) app::decide_client(state, client.key, "new");
            same_line(8);
            control_context(client.name);
            if (button(api::leave_out_label)) app::decide_client(state, client.key, "skip");
        });
        ImGui::PopID();
    }
    if (clients.size() > api::clients_to_decide_shown) text_wrapped(api::more_clients_note, palette::muted);
}

void folders_section(app::AppState& state, const api::Preview& preview) {
    const auto& folders = preview.open_folders;
    if (folders.empty()) return;
    space(14);
    bold_text(api::open_folders_heading(folders.size()), palette::notice);
    text_wrapped(
        "Choose whose documents each one holds, or leave it out. Often it is a client whose "
        "account was archived and not in the Accounts list: add the Archived accounts list on "
        "the TaxDome lists step.",
        palette::muted);
    space(6);
    ImGui::AlignTextToFramePadding();
    field_label("Find a client");
    same_line(8);
    // Drawn before the choices are fetched, so that client_choices gets a state that already holds
    // what was typed in this frame.
    input_text("##client_search", state.move.import.client_search, "", 240);
    space(6);
    // Fetched once and used for every row: one search text serves all the folders.
    const auto& choices = app::client_choices(state);
    const std::size_t shown = std::min(folders.size(), api::open_folders_shown);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& folder = folders[i];
        // Client rows in the same window count their ids from 0, so folder rows start at 100000.
        // Without the offset, the "leave out" buttons of client 0 and folder 0 would share one id.
        ImGui::PushID(static_cast<int>(i) + 100000);
        row_frame([&] {
            bold_text(folder.name);
            text(api::folder_details(folder), palette::muted);
            for (std::size_t c = 0; c < choices.size(); ++c) {
                ImGui::PushID(static_cast<int>(c));
                // Three choices to a line: 0 starts a line, 1 and 2 join it, 3 starts the next.
                if (c % 3 != 0) same_line(8);
                control_context("for " + folder.name);
                if (button(choices[c].name)) app::decide_folder(state, folder.id, choices[c].key);
                ImGui::PopID();
            }
            control_context(folder.name);
            if (button(api::leave_out_label)) app::decide_folder(state, folder.id, "skip");
        });
        ImGui::PopID();
    }
}

void confirmation(app::AppState& state, const api::PreviewCounts& counts) {
    dialog("Import now?", state.move.import.confirming, 460, [&] {
        bold_text("Import now?", default_text_colour(), FontRole::bold20);
        space(6);
        text_wrapped(api::import_confirmation_text(counts));
        space(6);
        text_wrapped("You can undo the import from Shiftover in ZARVO for 30 days.", palette::muted);
        space(12);
        // The press is only noted here and acted on below, once both buttons are drawn and the
        // keys are read.
        const bool import_pressed = primary_button("Import", !state.busy, "confirm");
        same_line(12);
        const bool not_yet_pressed = row_button("Not yet");
        // Enter presses "Import" unless the keyboard is on "Not yet"; Escape presses "Not yet".
        // Not in the frame the window appears: the Enter that opened it is no answer.
        const bool keys = !dialog_appearing();
        // IsItemFocused asks about the item drawn last, so this must stay after "Not yet" with
        // nothing drawn between them. The false turns key repeat off: an Enter held down counts
        // once.
        const bool enter = keys && !ImGui::IsItemFocused() &&
                           (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
        const bool escape = keys && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        // Enter does not go through the button, so it needs its own check that nothing is running.
        // If "Import" and Escape come in the same frame, "Import" wins.
        if (import_pressed || (enter && !state.busy)) {
            close_dialog();
            app::import_confirmed(state);
        } else if (not_yet_pressed || escape) {
            // Nothing is imported.
            app::not_yet(state);
            close_dialog();
        }
    });
}

}  // namespace

void draw_check_import_page(app::AppState& state) {
    page_title("Check and import");
    if (!state.move.import.preview) {
        // While a task runs and there is no preview yet, the page is its title alone.
        if (!state.busy) {
            space(12);
            if (primary_button("Work out the import", true)) app::work_out_import(state);
        }
        return;
    }
    // Only a task's outcome replaces the preview, and outcomes are taken before the page is drawn.
    const api::Preview& preview = *state.move.import.preview;
    const api::PreviewCounts counts = preview.counts;
    text_wrapped(
        "This is what the import will do. Clients you already have in ZARVO are only added "
        "to: nothing on file is changed, and nobody is emailed.");
    space(12);
    figure_row({
        {api::format_count(counts.new_clients), "new clients", palette::ink},
        {api::format_count(counts.into), "clients already in ZARVO", palette::ink},
        {api::format_count(counts.to_choose()), "to choose", counts.to_choose() > 0 ? palette::notice : palette::muted},
        {api::format_count(counts.documents), api::documents_card_label(counts), palette::ink},
    });

    clients_section(state, preview);
    folders_section(state, preview);

    if (state.connect.connection) {
        space(14);
        if (link("See every client, staff member and kind of work in ZARVO")) app::open_zarvo_clients_page(state);
        text_wrapped("Changes made there apply here too; click \"Work out again\" after.", palette::muted);
        if (button("Work out again", !state.busy)) app::work_out_import(state);
    }
    if (const auto notice = api::still_to_choose_notice(counts)) {
        space(12);
        callout(Tone::notice, *notice);
    }
    space(12);
    // Open choices or a running task keep the button from being pressed, but it stays in view.
    if (primary_button("Import", api::can_import(counts) && !state.busy)) app::ask_to_import(state);
    // Called in every frame that has a preview, not just after a press: an ImGui window lasts only
    // as long as it is drawn. The confirming field carries the dialog's state from frame to frame.
    confirmation(state, counts);
}

}  // namespace shiftover::ui
