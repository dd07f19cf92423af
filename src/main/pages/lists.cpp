/*
 * Draws the step in which the user adds the lists exported from TaxDome. It explains which exports
 * to make, offers the file dialog, and shows the files added so far with what each was recognised
 * as. Adding and removing go through functions in app, and both are held back while a task runs or
 * a dialog is open. "Next" can be pressed only with an accounts list among the files, and only
 * when can_leave_lists agrees.
 */
#include <imgui.h>

#include "api/lists.h"
#include "main/pages/pages.h"
#include "main/ui/widgets.h"
#include "move/dialogs.h"
#include "move/lists.h"

namespace shiftover::ui {
namespace {

namespace palette = app::palette;

struct HelpRow {
    const char* number;
    const char* title;
    const char* help;
};

constexpr HelpRow help_rows[] = {
    {"1.", "Accounts (required)",
     "Clients \u203A Accounts \u203A the export button. Open the Archived tab and export it too, so "
     "that former clients come over."},
    {"2.", "Contacts", "Clients \u203A Contacts \u203A Export contacts."},
    {"3.", "Jobs and tasks", "Workflow \u203A Jobs \u203A Export jobs, and Workflow \u203A Tasks \u203A Export tasks."},
    {"4.", "Invoices and payments",
     "Billing \u203A Invoices \u203A Export invoices, and Billing \u203A Payments \u203A Export payments."},
};

void lists_table(app::AppState& state, const std::vector<api::ListFile>& files) {
    frame(
        [&] {
            // Pushed for this table alone; the PopStyleVar after it must stay paired, or the
            // padding would carry over to later tables.
            ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(pt(9), pt(4)));
            // "Remove" has a column of its own, so that the buttons stand one under the other.
            table("lists", "Lists added", 4, files.size(), [&](std::size_t i) {
                // Each row calls next_cell four times, once for each of the 4 columns given above;
                // a new column needs both changed.
                const auto& file = files[i];
                next_cell();
                text(file.name);
                next_cell();
                // A file of an unknown kind stays in the table, its kind in the error colour, so
                // that the user can see it and remove it.
                const bool known = api::kind_recognised(file.kind);
                text(api::kind_label(file.kind), known ? default_text_colour() : palette::error);
                next_cell();
                text(api::rows_text(file.rows), palette::muted);
                next_cell();
                control_context(file.name);
                if (small_button("Remove", !state.busy && !app::dialog_open(state))) app::remove_list(state, file.id);
            });
            ImGui::PopStyleVar();
        },
        palette::border, 12, 12, 6);
}

}  // namespace

void draw_lists_page(app::AppState& state) {
    page_title("Your TaxDome lists");
    text_wrapped(
        "In TaxDome, export these lists. TaxDome emails a link for each one, which works for "
        "24 hours. Download each file and add it here as it is (a ZIP file is fine).");
    space(8);
    for (const auto& row : help_rows) {
        flow({{row.number, palette::accent, FontRole::bold},
              {" ", default_text_colour()},
              {row.title, default_text_colour()},
              {" ", default_text_colour()},
              {row.help, palette::muted}});
    }
    space(12);
    if (button("Add files\u2026", !state.busy && !app::dialog_open(state))) app::open_list_dialog(state);
    same_line(12);
    ImGui::AlignTextToFramePadding();
    text("or drag the files onto this window", palette::muted);

    // Files that still wait are counted here, apart from the table, which shows only those in
    // files.
    if (!state.move.lists.waiting.empty()) {
        space(6);
        result_text(app::waiting_lists_text(state.move.lists.waiting.size()), palette::muted);
    }
    space(10);
    const auto& files = state.move.lists.files;
    if (!files.empty()) lists_table(state, files);
    space(14);
    // With no files at all this is the branch not taken, so an empty page shows the note too.
    if (api::has_accounts_list(files)) {
        if (primary_button("Next", app::can_leave_lists(state))) app::leave_lists(state);
    } else {
        frame([&] { text_wrapped(api::accounts_first_note, palette::muted); }, app::faded(palette::muted, 0.5f), 12, 10,
              6, 0.0f, app::faded(palette::muted, 20.0f / 255.0f));
        space(10);
        // Drawn disabled and its result ignored: the user sees that there is a next step, and the
        // note above says what it needs.
        primary_button("Next", false);
    }
}

}  // namespace shiftover::ui
