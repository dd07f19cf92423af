/*
 * Picks the unfinished shiftover to offer from the server's answer and words the offer. The
 * summary chosen here is what the other functions read: its "status" decides both the wording and
 * whether starting again is offered.
 */
#include "api/continue_offer.h"

#include "api/json_read.h"

namespace shiftover::api {

std::optional<Json> choose_shiftover_to_continue(const Json& answer) {
    const Json* sessions = member(answer, "sessions");
    if (sessions == nullptr || !sessions->is_array()) return std::nullopt;
    for (const Json& summary : *sessions) {
        if (!summary.is_object() || !true_member(summary, "fromApp")) continue;
        const auto status = text_if(summary, "status");
        // The first match in the answer's order wins, whichever of the two statuses it has. A
        // summary without a status text matches neither and is passed over.
        if (status == "importing" || status == "draft") return summary;
    }
    return std::nullopt;
}

std::int64_t shiftover_id_of(const Json& summary) { return whole_member(summary, "id"); }

bool is_importing(const Json& summary) { return text_if(summary, "status") == "importing"; }

bool offers_start_again(const Json& summary) { return text_if(summary, "status") == "draft"; }

std::string continue_offer_text(const Json& summary) {
    std::string date;
    if (auto created = text_if(summary, "createdAt")) {
        // The first ten characters, never cutting a character in two.
        std::size_t end = 0;
        // Each round takes one lead byte, then its UTF-8 continuation bytes (10xxxxxx).
        // 2024-05-01T09:30:00Z gives 2024-05-01; a shorter text is taken whole.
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
