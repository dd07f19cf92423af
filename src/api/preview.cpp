#include "api/preview.h"

#include <cstdint>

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

std::string first_text(const Json& object, std::string_view key) {
    const Json& list = array_member(object, key);
    return !list.empty() && list.front().is_string() ? list.front().get<std::string>() : std::string();
}

std::string join_non_empty(std::initializer_list<std::string> parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

std::string size_of(std::int64_t bytes) { return format_size(bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes)); }

}  // namespace

ApiResult<Json> get_preview(const Connection& connection, std::int64_t id, const StepRetry& retry) {
    return retry_step<Json>(retry, [&] { return get(connection, endpoints::preview(id)); });
}

ApiResult<Json> put_decisions(const Connection& connection, std::int64_t id, const Json& decisions,
                              const StepRetry& retry) {
    return retry_step<Json>(retry, [&] { return send(connection, Method::Put, endpoints::preview(id), decisions); });
}

namespace {

// The status the list of shiftovers gives shiftover `id`; empty when it lists none such.
std::string status_in(const Json& shiftovers, std::int64_t id) {
    for (const Json& summary : array_member(shiftovers, "sessions"))
        if (summary.is_object() && whole_member(summary, "id") == id) return text_member(summary, "status");
    return {};
}

}  // namespace

ApiResult<Json> import_clients(const Connection& connection, std::int64_t id, const StepRetry& retry) {
    return retry_step_asking<Json>(
        retry, [&] { return send(connection, Method::Post, endpoints::import(id), Json::object()); },
        [&]() -> ApiResult<std::optional<Json>> {
            auto listed = get(connection, endpoints::shiftovers());
            if (const ApiError* error = error_of(listed)) return *error;
            const std::string status = status_in(std::get<Json>(listed), id);
            // Not found, or still a draft: the import did not happen, and is asked for again.
            if (status.empty() || status == "draft") return std::optional<Json>();
            return std::optional<Json>(Json::object());
        });
}

Json client_decision(const std::string& client_key, const std::string& value) {
    return Json{{"clients", Json{{client_key, value}}}};
}

Json folder_decision(const std::string& folder_id, const std::string& value) {
    return Json{{"folders", Json{{folder_id, value}}}};
}

Json merge_decisions(const Json& preview, const Json& decision) {
    Json merged = object_member(preview, "decisions");
    if (!decision.is_object()) return merged;
    for (const auto& [key, value] : decision.items()) {
        auto existing = merged.find(key);
        if (existing != merged.end() && existing->is_object() && value.is_object()) {
            for (const auto& [entry, choice] : value.items()) (*existing)[entry] = choice;
        } else {
            merged[key] = value;
        }
    }
    return merged;
}

std::int64_t PreviewCounts::to_choose() const {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(decide, folders_open, &sum)) return decide > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

PreviewCounts read_counts(const Json& preview) {
    const Json& counts = object_member(preview, "counts");
    return PreviewCounts{whole_member(counts, "new"),       whole_member(counts, "into"),
                         whole_member(counts, "decide"),    whole_member(counts, "foldersOpen"),
                         whole_member(counts, "documents"), whole_member(counts, "documentBytes")};
}

std::vector<ClientToDecide> clients_to_decide(const Json& preview) {
    std::vector<ClientToDecide> out;
    for (const Json& client : array_member(preview, "clients")) {
        if (fate_action(client) != "decide") continue;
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
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<OpenFolder> open_folders(const Json& preview) {
    std::vector<OpenFolder> out;
    for (const Json& folder : array_member(preview, "folders")) {
        if (!true_member(folder, "open")) continue;
        out.push_back(OpenFolder{text_member(folder, "id"), text_member(folder, "name"), whole_member(folder, "count"),
                                 whole_member(folder, "bytes")});
    }
    return out;
}

std::vector<ClientChoice> client_choices(const Json& preview, std::string_view search) {
    const std::string needle = utf8_lower(search);
    std::vector<ClientChoice> out;
    for (const Json& client : array_member(preview, "clients")) {
        if (out.size() == client_choices_shown) break;
        if (!client.is_object() || fate_action(client) == "skip") continue;
        std::string name = text_member(client, "name");
        if (!needle.empty() && utf8_lower(name).find(needle) == std::string::npos) continue;
        out.push_back(ClientChoice{text_member(client, "key"), std::move(name)});
    }
    return out;
}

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

std::optional<std::string> still_to_choose_notice(const PreviewCounts& counts) {
    const auto n = counts.to_choose();
    if (n < 1) return std::nullopt;
    return counted(n, "thing is", "things are") +
           " still to choose before importing, so that nothing is added twice and nothing is left out.";
}

std::string import_confirmation_text(const PreviewCounts& counts) {
    return counted(counts.new_clients, "new client", "new clients") + " will be added, and " +
           counted(counts.into, "client", "clients") +
           " you already have will be added to. Then the documents ZARVO does not have yet are sent; keep "
           "this app open until it says it is finished.";
}

bool can_import(const PreviewCounts& counts) { return counts.to_choose() == 0; }

}  // namespace shiftover::api
