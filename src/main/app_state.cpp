#include "main/app_state.h"

#include "api/continue_offer.h"
#include "api/sending.h"
#include "drive/locate.h"
#include "main/drive_step.h"
#include "main/sending.h"

namespace shiftover::app {

std::string_view step_name(Step step) {
    static constexpr std::array<std::string_view, step_count> names = {
        "Connect to ZARVO", "TaxDome lists", "TaxDome Drive", "Check and import", "Move the documents", "Finish"};
    return names[static_cast<std::size_t>(step)];
}

AppState construct_with(std::vector<drive::DriveCandidate> candidates) {
    AppState state;
    state.drive_candidates = std::move(candidates);
    if (!state.drive_candidates.empty()) {
        show_drive_folder(state, state.drive_candidates.front().path);
    }
    return state;
}

AppState construct() {
    // Copies of documents that earlier runs could not remove (the program was closed while
    // sending) are removed before anything else.
    api::remove_leftover_copies();
    return construct_with(drive::locate_taxdome_drive());
}

namespace {

std::uint64_t next_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

struct Apply {
    AppState& state;

    void operator()(outcome::Failed& failed) {
        state.page_message = std::move(failed.text);
        state.key_refused = failed.key_refused;
        state.reach_report = std::move(failed.reach_report);
    }

    void operator()(outcome::Connected& connected) {
        state.page_message.reset();
        // Every small request on the connection tells the upload pace its round trip: a run
        // knows the line as it was before it began, also when something else fills it then.
        state.connection = connected.connection ? api::telling_round_trips(*connected.connection, state.upload_pace)
                                                : std::move(connected.connection);
        state.connected_as = std::make_pair(std::move(connected.firm), std::move(connected.person));
        state.pending_shiftover = api::choose_shiftover_to_continue(connected.shiftovers);
        if (!state.pending_shiftover) state.step = Step::Lists;
    }

    void operator()(outcome::ListsChanged& changed) {
        state.page_message = std::move(changed.failures);
        state.shiftover_id = changed.id;
        if (changed.files) state.lists = std::move(*changed.files);
    }

    void operator()(outcome::ShiftoverLoaded& loaded) {
        state.page_message.reset();
        state.lists = std::move(loaded.files);
    }

    void operator()(outcome::ListingDone& done) {
        state.page_message.reset();
        state.drive_listing = std::move(done.result);
        state.listing_generation = next_generation();
        if (state.continuing) start_sending(state);
    }

    void operator()(outcome::PreviewReady& ready) {
        state.page_message.reset();
        state.preview = std::move(ready.preview);
        state.preview_generation = next_generation();
    }

    void operator()(outcome::Imported&) {
        state.page_message.reset();
        state.preview.reset();
        state.step = Step::Move;
        start_sending(state);
    }

    void operator()(outcome::ReportReady& ready) {
        state.page_message.reset();
        state.check_answer = std::move(ready.answer);
        state.missing_lines = std::move(ready.missing_lines);
        state.step = Step::Finish;
    }

    void operator()(outcome::Finished& finished) {
        state.page_message.reset();
        state.finish_answer = finished.answer;
    }

    void operator()(outcome::ReportSaved& saved) {
        state.page_message.reset();
        state.report_saved_to = std::move(saved.path);
    }
};

}  // namespace

void apply_outcome(AppState& state, TaskOutcome outcome) {
    state.key_refused = false;  // only a failure can say so again
    state.list_anyway_offered = false;
    state.reach_report.reset();  // only a connect that found no way brings one
    std::visit(Apply{state}, outcome);
}

RowLook row_look(Step row, Step current) {
    if (row < current) return RowLook::done;
    if (row == current) return RowLook::current;
    return RowLook::later;
}

bool work_in_progress(const AppState& state) {
    return state.busy.has_value() || state.send_progress->running.load() || state.dialog != nullptr;
}

bool accepts_dropped_files(const AppState& state) { return state.step == Step::Lists; }

}  // namespace shiftover::app
