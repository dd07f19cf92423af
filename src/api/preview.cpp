/*
 * Turns the server's answer about an import into a Preview, sends back the user's decisions,
 * requests the import and words the page's texts. get_preview and put_decisions both end in
 * read_preview, so a saved choice brings a fresh preview with its own counts. merge_decisions
 * prepares the whole set that put_decisions sends, and PreviewCounts::to_choose drives both the
 * notice and can_import. Requests go through the retry helpers; the rest works on its arguments
 * and keeps no state.
 */
#include "api/preview.h"

#include <cstdint>

#include "api/continue_offer.h"
#include "api/endpoints.h"
#include "api/format.h"
#include "api/json_read.h"
#include "api/text_util.h"

namespace shiftover::api {
namespace {

std::string fate_action(const Json& client) {
    const Json* fate = member(client, "fate");
    return fate == nullptr ? std::string() : text_member(*fate, "action");
}

// Looks at the first entry alone: when that is not text the result is empty, even if a later entry
// is text.
std::string first_text(const Json& object, std::string_view key) {
    const Json& list = array_member(object, key);
    return !list.empty() && list.front().is_string() ? list.front().get<std::string>() : std::string();
}

// A separator goes in only once something stands before it, so empty parts leave no gap: an
// e-mail, no phone, Austin and TX give "e-mail · Austin, TX".
std::string join_non_empty(std::initializer_list<std::string> parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// A negative count is shown as zero; cast to unsigned it would become an enormous size.
std::string size_of(std::int64_t bytes) { return format_size(bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes)); }

ApiResult<Preview> preview_of(const ApiResult<Json>& answer) {
    if (const ApiError* error = error_of(answer)) return *error;
    return read_preview(std::get<Json>(answer));
}

// The text entries of a member of the decisions; nothing when it is not an object.
std::map<std::string, std::string> text_entries(const Json& decisions, std::string_view key) {
    std::map<std::string, std::string> entries;
    for (const auto& [entry, value] : object_member(decisions, key).items())
        if (value.is_string()) entries.emplace(entry, value.get<std::string>());
    return entries;
}

}  // namespace

ApiResult<Preview> read_preview(const Json& answer) {
    if (!answer.is_object()) return unreadable_answer("the preview of the import");
    Preview preview;
    const Json& counts = object_member(answer, "counts");
    preview.counts = PreviewCounts{whole_member(counts, "new"),       whole_member(counts, "into"),
                                   whole_member(counts, "decide"),    whole_member(counts, "foldersOpen"),
                                   whole_member(counts, "documents"), whole_member(counts, "documentBytes")};
    for (const Json& client : array_member(answer, "clients")) {
        if (!client.is_object()) continue;
        const std::string action = fate_action(client);
        // A client still to decide lands in both lists, since only "skip" keeps one out of
        // `choosable`. Without a fate the action is empty, so the client can be chosen for a
        // folder but needs no decision itself.
        if (action != "skip")
            preview.choosable.push_back(ClientChoice{text_member(client, "key"), text_member(client, "name")});
        if (action != "decide") continue;
        ClientToDecide row;
        row.key = text_member(client, "key");
        row.name = text_member(client, "name");
        row.details = join_non_empty(
            {first_text(client, "emails"), first_text(client, "phones"),
             join_non_empty({text_member(client, "city"), text_member(client, "state")}, ", ")},
            " · ");
        for (const Json& candidate : array_member(client, "candidates")) {
            if (!candidate.is_object()) continue;
            row.candidates.push_back(
                Candidate{text_member(candidate, "id"), text_member(candidate, "name"), text_member(candidate, "why")});
        }
        preview.to_decide.push_back(std::move(row));
    }
    for (const Json& folder : array_member(answer, "folders")) {
        if (!true_member(folder, "open")) continue;
        preview.open_folders.push_back(OpenFolder{text_member(folder, "id"), text_member(folder, "name"),
                                                  whole_member(folder, "count"), whole_member(folder, "bytes")});
    }
    const Json& decisions = object_member(answer, "decisions");
    preview.decisions = Decisions{text_entries(decisions, "clients"), text_entries(decisions, "folders")};
    return preview;
}

ApiResult<Preview> get_preview(const Connection& connection, std::int64_t id, const StepRetry& retry) {
    return preview_of(retry_step<Json>(retry, [&] { return get(connection, endpoints::preview(id)); }));
}

ApiResult<Preview> put_decisions(const Connection& connection, std::int64_t id, const Decisions& decisions,
                                 const StepRetry& retry) {
    // Built once, outside the lambda, so each attempt sends the same full set.
    const Json body = decisions_body(decisions);
    return preview_of(
        retry_step<Json>(retry, [&] { return send(connection, Method::Put, endpoints::preview(id), body); }));
}

namespace {

// The status the list of shiftovers gives shiftover `id`; none when it lists none such.
ShiftoverStatus status_in(const Json& shiftovers, std::int64_t id) {
    for (const ShiftoverSummary& summary : read_shiftovers(shiftovers))
        if (summary.id == id) return summary.status;
    return ShiftoverStatus::none;
}

}  // namespace

// The POST is not simply repeated, as a lost answer may hide an import that took place. The second
// lambda reads the list first and returns one of three things: an error when the list cannot be
// fetched, an empty optional to have the import asked for again, or a value that counts as
// success.
ApiResult<Json> import_clients(const Connection& connection, std::int64_t id, const StepRetry& retry) {
    return retry_step_asking<Json>(
        retry, [&] { return send(connection, Method::Post, endpoints::import(id), Json::object()); },
        [&]() -> ApiResult<std::optional<Json>> {
            auto listed = get(connection, endpoints::shiftovers());
            if (const ApiError* error = error_of(listed)) return *error;
            const ShiftoverStatus status = status_in(std::get<Json>(listed), id);
            // Not found, or still a draft: the import did not happen, and is asked for again.
            if (status == ShiftoverStatus::none || status == ShiftoverStatus::draft) return std::optional<Json>();
            // The import's own answer is lost, so an empty object stands for it: callers may rely
            // on success here, but not on any members.
            return std::optional<Json>(Json::object());
        });
}

Decision client_decision(const std::string& client_key, const std::string& value) {
    return Decision{false, client_key, value};
}

Decision folder_decision(const std::string& folder_id, const std::string& value) {
    return Decision{true, folder_id, value};
}

// Works on a copy, so `held` stays as it was. Clients and folders have maps of their own, so a
// client key that equals a folder id does not overwrite that folder's decision.
Decisions merge_decisions(const Decisions& held, const Decision& decision) {
    Decisions merged = held;
    (decision.on_folder ? merged.folders : merged.clients)[decision.id] = decision.value;
    return merged;
}

Json decisions_body(const Decisions& decisions) {
    Json body = Json::object();
    if (!decisions.clients.empty()) body["clients"] = decisions.clients;
    if (!decisions.folders.empty()) body["folders"] = decisions.folders;
    return body;
}

std::int64_t PreviewCounts::to_choose() const {
    std::int64_t sum = 0;
    // A sum overflows only when both terms have the same sign, so the sign of `decide` tells which
    // limit was passed: INT64_MAX plus 1 stays INT64_MAX.
    if (__builtin_add_overflow(decide, folders_open, &sum)) return decide > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

std::vector<ClientChoice> client_choices(const Preview& preview, std::string_view search) {
    const std::string needle = utf8_lower(search);
    std::vector<ClientChoice> out;
    for (const ClientChoice& client : preview.choosable) {
        if (out.size() == client_choices_shown) break;
        if (!needle.empty() && utf8_lower(client.name).find(needle) == std::string::npos) continue;
        out.push_back(client);
    }
    return out;
}

// `why` is lowered because it stands inside the label: 12, Client A and "Same phone" give "Same as
// #12 Client A (same phone)".
std::string candidate_label(const Candidate& candidate) {
    return "Same as #" + candidate.id + " " + candidate.name + " (" + utf8_lower(candidate.why) + ")";
}

std::string clients_to_decide_heading(std::size_t count) {
    return counted(static_cast<std::uint64_t>(count), "client may already be in ZARVO",
                   "clients may already be in ZARVO") +
           " — is each the same client?";
}

std::string open_folders_heading(std::size_t count) {
    return counted(static_cast<std::uint64_t>(count), "folder in TaxDome Drive names no client in your lists",
                   "folders in TaxDome Drive name no client in your lists");
}

std::string folder_details(const OpenFolder& folder) {
    return counted(folder.count, "document", "documents") + " · " + size_of(folder.bytes);
}

std::string documents_card_label(const PreviewCounts& counts) {
    return "documents (" + size_of(counts.document_bytes) + ")";
}

// Clients and folders are counted together: 2 clients to decide and 1 open folder make 3 things to
// choose.
std::optional<std::string> still_to_choose_notice(const PreviewCounts& counts) {
    const auto n = counts.to_choose();
    if (n < 1) return std::nullopt;
    return counted(n, "thing is", "things are") +
           " still to choose before importing, so that nothing is added twice and nothing is left out.";
}

// Takes the counts as given and does not look at whether anything is left to choose; can_import
// answers that.
std::string import_confirmation_text(const PreviewCounts& counts) {
    return counted(counts.new_clients, "new client", "new clients") + " will be added, and " +
           counted(counts.into, "client", "clients") +
           " you already have will be added to. Then the documents ZARVO does not have yet are sent; keep "
           "this app open until it says it is finished.";
}

// When this is true still_to_choose_notice gives nothing, as both read to_choose().
bool can_import(const PreviewCounts& counts) { return counts.to_choose() == 0; }

}  // namespace shiftover::api
