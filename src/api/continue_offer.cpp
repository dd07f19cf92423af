#include "api/continue_offer.h"

#include "api/json_read.h"

namespace shiftover::api {

std::optional<Json> choose_shiftover_to_continue(const Json& answer) {
    const Json* sessions = member(answer, "sessions");
    if (sessions == nullptr || !sessions->is_array()) return std::nullopt;
    for (const Json& summary : *sessions) {
        if (!summary.is_object() || !true_member(summary, "fromApp")) continue;
        const auto status = text_if(summary, "status");
        if (status == "importing" || status == "draft") return summary;
    }
    return std::nullopt;
}

std::int64_t shiftover_id_of(const Json& summary) { return whole_member(summary, "id"); }

bool is_importing(const Json& summary) { return text_if(summary, "status") == "importing"; }

bool offers_start_again(const Json& summary) { return text_if(summary, "status") == "draft"; }

std::string continue_offer_text(const Json& summary, const LocalDateOf& local_date_of) {
    std::optional<std::string> date;
    if (auto created = text_if(summary, "createdAt")) date = local_date_text(*created, local_date_of);
    const std::string from_app = date ? "A shiftover from this app, started " + *date + ","
                                      : std::string("A shiftover from this app");
    if (is_importing(summary))
        return from_app +
               " imported its clients but has not finished sending documents. Continue it: list "
               "TaxDome Drive again, and only the files ZARVO does not have yet are sent.";
    return from_app + " was not imported yet. Continue it, or start again.";
}

}  // namespace shiftover::api
