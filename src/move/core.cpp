/*
 * Writes the outcomes of tasks into the state and starts what has to follow. On each tick a
 * finished task's outcome goes through Apply, which changes the state and gathers effects; these
 * are carried out once the state is complete. A sending run that has ended takes the same path as
 * an outcome of its own, which asks for the check.
 */
#include "move/core.h"

#include <atomic>
#include <utility>

#include "api/continue_offer.h"
#include "move/dialogs.h"
#include "move/finish.h"
#include "move/lists.h"
#include "move/sending.h"

namespace shiftover::app {
namespace {

// Numbers start at 1, which leaves 0 to mean "none yet". Listings and previews draw from the same
// counter, so a listing may get 1 and the next preview 2: compare them for equality only, and
// expect gaps.
std::uint64_t next_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

struct Apply {
    AppState& state;
    Effects effects{};

    void operator()(outcome::Failed& failed) {
        state.page_message = std::move(failed.text);
        state.key_refused = failed.key_refused;
        state.connect.reach_report = std::move(failed.reach_report);
    }

    void operator()(outcome::Connected& connected) {
        state.page_message.reset();
        state.connect.connection = std::move(connected.connection);
        state.connect.connected_as = std::make_pair(std::move(connected.firm), std::move(connected.person));
        state.move.pending_shiftover = api::choose_shiftover_to_continue(connected.shiftovers);
        // With an earlier shiftover to offer, the step stays as it is until the user answers by
        // continue_it or start_again.
        if (!state.move.pending_shiftover) state.step = Step::Lists;
    }

    void operator()(outcome::ListsChanged& changed) {
        // Failures can come together with a change, so the message and the id are both taken; the
        // files are replaced only if the outcome brings them.
        state.page_message = std::move(changed.failures);
        state.move.shiftover_id = changed.id;
        if (changed.files) state.move.lists.files = std::move(*changed.files);
    }

    void operator()(outcome::ShiftoverLoaded& loaded) {
        state.page_message.reset();
        state.move.lists.files = std::move(loaded.files);
    }

    void operator()(outcome::ListingDone& done) {
        state.page_message.reset();
        state.move.drive.listing = std::move(done.result);
        state.move.drive.generation = next_generation();
        // A continued move sends what is new as soon as ZARVO has the listing.
        if (state.move.continuing) effects.push_back(Effect::send);
    }

    void operator()(outcome::PreviewReady& ready) {
        state.page_message.reset();
        state.move.import.preview = std::move(ready.preview);
        // The new number makes client_choices drop the list it found for the preview before, also
        // after a saved choice.
        state.move.import.generation = next_generation();
    }

    void operator()(outcome::Imported&) {
        state.page_message.reset();
        // From here on client_choices must not be called until a new preview comes, as it
        // dereferences this one.
        state.move.import.preview.reset();
        state.step = Step::Move;
        effects.push_back(Effect::send);
    }

    void operator()(outcome::RunEnded&) { effects.push_back(Effect::check); }

    void operator()(outcome::ReportReady& ready) {
        state.page_message.reset();
        state.move.check.answer = std::move(ready.answer);
        state.move.check.missing_lines = std::move(ready.missing_lines);
        state.step = Step::Finish;
    }

    void operator()(outcome::Finished& finished) {
        state.page_message.reset();
        state.move.check.finish_answer = finished.answer;
    }

    void operator()(outcome::ReportSaved& saved) {
        state.page_message.reset();
        state.move.check.report_saved_to = std::move(saved.path);
    }
};

// The hook runs before each effect, when the outcome is already fully applied but that effect has
// not begun.
void handle(AppState& state, TaskOutcome outcome, const EffectHook& before) {
    for (const Effect effect : apply_outcome(state, std::move(outcome))) {
        if (before) before(state, effect);
        carry_out(state, effect);
    }
}

}  // namespace

Effects apply_outcome(AppState& state, TaskOutcome outcome) {
    // These resets must come before the visit: Failed sets key_refused and reach_report again, and
    // clearing them afterwards would lose what it brought.
    state.key_refused = false;  // only a failure can say so again
    state.drive.list_anyway_offered = false;
    state.connect.reach_report.reset();  // only a connect that found no way brings one
    Apply apply{state};
    std::visit(apply, outcome);
    return std::move(apply.effects);
}

void carry_out(AppState& state, Effect effect) {
    switch (effect) {
        case Effect::send: start_sending(state); break;
        case Effect::check: start_check(state); break;
    }
}

bool run_ended_for_check(const AppState& state) {
    if (state.step != Step::Move) return false;
    auto& p = *state.run.progress;
    if (p.running.load()) return false;
    const std::uint64_t total = p.total.load();
    // A total of 0 is treated as 1, so a run that has not counted anything is not taken for a
    // finished one: 0 done of 0 gives 0 < 1 and stops here, while 5 of 5 goes on.
    if (p.done.load() < (total == 0 ? 1 : total)) return false;
    // tick asks this every time, so an answer on hand, a running task or a message in view each
    // keep the check from being asked for again.
    if (state.move.check.answer || state.busy || state.page_message) return false;
    return !p.fatal_copy().has_value();
}

void tick(AppState& state, const EffectHook& before) {
    if (auto taken = take_task_outcome(state)) handle(state, std::move(*taken), before);
    poll_dialog(state);
    add_waiting_lists(state);
    auto& p = *state.run.progress;
    // Read once, so that the count recorded and the test `bytes > 0` below agree even while the
    // run is sending.
    const std::uint64_t bytes = p.bytes_sent.load();
    const api::PaceView pace_now = state.run.upload_pace->view();
    state.run.time_left.record(state.env.now(),
                               {p.running.load(), p.total.load(), p.done.load(), bytes,
                                bytes > 0 || !p.reading_copy().empty(), pace_now.limit, pace_now.bytes_per_second});
    // Comes last, so that it sees what this tick's outcome and its effects have done to the state.
    if (run_ended_for_check(state)) handle(state, outcome::RunEnded{}, before);
}

}  // namespace shiftover::app
