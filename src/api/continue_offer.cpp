#include "api/continue_offer.h"

#include "api/json_read.h"

namespace shiftover::api {

namespace {

ShiftoverStatus status_of(const Json& summary) {
    const auto status = text_if(summary, "status");
    if (!status) return ShiftoverStatus::none;
    if (*status == "draft") return ShiftoverStatus::draft;
    if (*status == "importing") return ShiftoverStatus::importing;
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
        if (summary.status == ShiftoverStatus::importing || summary.status == ShiftoverStatus::draft) return summary;
    }
    return std::nullopt;
}

bool is_importing(const ShiftoverSummary& summary) { return summary.status == ShiftoverStatus::importing; }

bool offers_start_again(const ShiftoverSummary& summary) { return summary.status == ShiftoverStatus::draft; }

std::string continue_offer_text(const ShiftoverSummary& summary) {
    std::string date;
    if (const auto& created = summary.created_at) {
        // The first ten characters, never cutting a character in two.
        std::size_t end = 0;
        for (int count = 0; end < created->size() && count < 10; ++count) {
            ++end;
            while (end < created->size() && (static_cast<unsigned char>((*created)[end]) & 0xC0) == 0x80) ++end;
        }
        date = created->substr(0, end);
    }
    if (is_importing(summary))
        return "A shiftover from this app, started " + date +
               ", imported its clients but has not finished sending documents. Continue it: list "
               "TaxDome Drive again, and only the files ZARVO does not have yet are sent.";
    return "A shiftover from this app, started " + date + ", was not imported yet. Continue it, or start again.";
}

}  // namespace shiftover::api
