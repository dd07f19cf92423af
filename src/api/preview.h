#pragma once
// The server's preview of the import, the user's decisions, and the import itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/connection.h"
#include "api/step_retry.h"

namespace shiftover::api {

inline constexpr std::string_view preview_busy_text = "Working out what the import will do…";
inline constexpr std::string_view saving_choice_busy_text = "Saving your choice…";
inline constexpr std::string_view importing_busy_text = "Importing the clients…";

// `retry`: how a failure is waited out (see step_retry.h); by default each request is made once.
ApiResult<nlohmann::json> get_preview(const Connection& connection, std::int64_t id, const StepRetry& retry = {});
// PUT the whole decisions object: the new preview. The same object sent again changes nothing.
ApiResult<nlohmann::json> put_decisions(const Connection& connection, std::int64_t id, const nlohmann::json& decisions,
                                        const StepRetry& retry = {});
// POST {}: success means the clients were imported. Before it is made again, the list of
// shiftovers is read: one no longer "draft" was imported by the request whose answer was lost.
ApiResult<nlohmann::json> import_clients(const Connection& connection, std::int64_t id, const StepRetry& retry = {});

// One new decision: {"clients": {key: value}} (value a candidate's id, "new" or "skip"),
// or {"folders": {folder id: value}} (value a client's key or "skip").
nlohmann::json client_decision(const std::string& client_key, const std::string& value);
nlohmann::json folder_decision(const std::string& folder_id, const std::string& value);

// The preview's "decisions" (an empty object when it has none) with `decision` merged in:
// where both members are objects their entries are set one by one, else the new member
// replaces the old.
nlohmann::json merge_decisions(const nlohmann::json& preview, const nlohmann::json& decision);

struct PreviewCounts {
    std::int64_t new_clients = 0;  // "new"
    std::int64_t into = 0;
    std::int64_t decide = 0;
    std::int64_t folders_open = 0;
    std::int64_t documents = 0;
    std::int64_t document_bytes = 0;
    // decide + foldersOpen, held at the type's limits rather than overflowing.
    std::int64_t to_choose() const;
};
PreviewCounts read_counts(const nlohmann::json& preview);

struct Candidate {
    std::string id;
    std::string name;
    std::string why;
};

struct ClientToDecide {
    std::string key;
    std::string name;
    std::string details;  // first e-mail · first phone · city, state (non-empty parts)
    std::vector<Candidate> candidates;
};

inline constexpr std::size_t clients_to_decide_shown = 200;
inline constexpr std::size_t open_folders_shown = 100;
inline constexpr std::size_t client_choices_shown = 30;

// Clients whose "/fate/action" is "decide", in the server's order.
std::vector<ClientToDecide> clients_to_decide(const nlohmann::json& preview);

struct OpenFolder {
    std::string id;
    std::string name;
    std::int64_t count = 0;
    std::int64_t bytes = 0;
};
// Folders whose "open" is true, in the server's order.
std::vector<OpenFolder> open_folders(const nlohmann::json& preview);

struct ClientChoice {
    std::string key;
    std::string name;
    friend bool operator==(const ClientChoice&, const ClientChoice&) = default;
};
// Clients a folder may be given to: not left out, name containing `search` (ignoring case;
// all when it is empty), in the server's order, at most 30.
std::vector<ClientChoice> client_choices(const nlohmann::json& preview, std::string_view search);

// Texts of the Check and import page.
std::string candidate_label(const Candidate& candidate);  // "Same as #{id} {name} ({why})"
std::string clients_to_decide_heading(std::size_t count);
std::string open_folders_heading(std::size_t count);
std::string folder_details(const OpenFolder& folder);  // "{n} documents · {size}"
std::string documents_card_label(const PreviewCounts& counts);
// Nothing when nothing is left to choose.
std::optional<std::string> still_to_choose_notice(const PreviewCounts& counts);
std::string import_confirmation_text(const PreviewCounts& counts);
bool can_import(const PreviewCounts& counts);

inline constexpr std::string_view more_clients_note = "Choose the first ones; the rest appear as these are done.";
inline constexpr std::string_view add_as_new_label = "A different client: add as new";
inline constexpr std::string_view leave_out_label = "Leave out";

}  // namespace shiftover::api
