/*
 * The server's list is turned into summaries once, and the choice of shiftover, the offer's text
 * and its buttons are then decided from a summary alone. Missing or unexpected values become plain
 * defaults instead of errors, so an odd list leads to no offer rather than a failed connect.
 */
#include "api/continue_offer.h"

#include "api/json_read.h"

namespace shiftover::api {

namespace {

ShiftoverStatus status_of(const Json& summary) {
    const auto status = text_if(summary, "status");
    if (!status) return ShiftoverStatus::none;
    if (*status == "draft") return ShiftoverStatus::draft;
    if (*status == "importing") return ShiftoverStatus::importing;
    // A status this program does not know stays apart from a missing one, but neither is ever
    // chosen to continue.
    return ShiftoverStatus::other;
}

}  // namespace

std::vector<ShiftoverSummary> read_shiftovers(const Json& answer) {
    std::vector<ShiftoverSummary> read;
    const Json* sessions = member(answer, "sessions");
    if (sessions == nullptr || !sessions->is_array()) return read;
    for (const Json& summary : *sessions) {
        if (!summary.is_object()) continue;
        read.push_back(ShiftoverSummary{whole_member(summary, "id"), status_of(summary),
                                        true_member(summary, "fromApp"), text_if(summary, "createdAt")});
    }
    return read;
}

std::optional<ShiftoverSummary> choose_shiftover_to_continue(const std::vector<ShiftoverSummary>& shiftovers) {
    for (const ShiftoverSummary& summary : shiftovers) {
        if (!summary.from_app) continue;
        // Both statuses rank the same, so the list's order decides: a draft listed before an
        // importing shiftover is the one returned.
        if (summary.status == ShiftoverStatus::importing || summary.status == ShiftoverStatus::draft) return summary;
    }
    return std::nullopt;
}

bool is_importing(const ShiftoverSummary& summary) { return summary.status == ShiftoverStatus::importing; }

bool offers_start_again(const ShiftoverSummary& summary) { return summary.status == ShiftoverStatus::draft; }

std::string continue_offer_text(const ShiftoverSummary& summary, const LocalDateOf& local_date_of) {
    std::optional<std::string> date;
    // `date` stays empty both when there is no creation text and when that text gives no date.
    if (const auto& created = summary.created_at) date = local_date_text(*created, local_date_of);
    // The comma after the date closes the inserted phrase, so both forms run on into the endings
    // below.
    const std::string from_app = date ? "A shiftover from this app, started " + *date + ","
                                      : std::string("A shiftover from this app");
    if (is_importing(summary))
        return from_app +
               " imported its clients but has not finished sending documents. Continue it: list "
               "TaxDome Drive again, and only the files ZARVO does not have yet are sent.";
    return from_app + " was not imported yet. Continue it, or start again.";
}

}  // namespace shiftover::api
