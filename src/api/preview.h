#pragma once
// The server's preview of the import, the user's decisions, and the import itself.
#include <cstdint>
#include <map>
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

struct PreviewCounts {
    std::int64_t new_clients = 0;  // "new"
    std::int64_t into = 0;
    std::int64_t decide = 0;
    std::int64_t folders_open = 0;
    std::int64_t documents = 0;
    std::int64_t document_bytes = 0;
    // decide + foldersOpen, held at the type's limits rather than overflowing.
    std::int64_t to_choose() const;
    friend bool operator==(const PreviewCounts&, const PreviewCounts&) = default;
};

struct Candidate {
    std::string id;
    std::string name;
    std::string why;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct ClientToDecide {
    std::string key;
    std::string name;
    std::string details;  // first e-mail · first phone · city, state (non-empty parts)
    std::vector<Candidate> candidates{};
    friend bool operator==(const ClientToDecide&, const ClientToDecide&) = default;
};

inline constexpr std::size_t clients_to_decide_shown = 200;
inline constexpr std::size_t open_folders_shown = 100;
inline constexpr std::size_t client_choices_shown = 30;

struct OpenFolder {
    std::string id;
    std::string name;
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    friend bool operator==(const OpenFolder&, const OpenFolder&) = default;
};

struct ClientChoice {
    std::string key;
    std::string name;
    friend bool operator==(const ClientChoice&, const ClientChoice&) = default;
};

// Every choice made so far, as the server holds it.
struct Decisions {
    std::map<std::string, std::string> clients{};  // client key → a candidate's id, "new" or "skip"
    std::map<std::string, std::string> folders{};  // folder id → a client's key or "skip"
    friend bool operator==(const Decisions&, const Decisions&) = default;
};

// The preview, read once when it arrives.
struct Preview {
    PreviewCounts counts{};
    // Clients whose "/fate/action" is "decide", in the server's order.
    std::vector<ClientToDecide> to_decide{};
    // Clients a folder may be given to: every client not left out ("skip"), in the server's order.
    std::vector<ClientChoice> choosable{};
    // Folders whose "open" is true, in the server's order.
    std::vector<OpenFolder> open_folders{};
    // Members and entries of another kind than the shape above are not decisions, and left out.
    Decisions decisions{};
    friend bool operator==(const Preview&, const Preview&) = default;
};

// Members are read leniently (json_read.h); an answer that is not an object is an error, never
// an empty preview (which would offer "Import" with nothing to choose).
ApiResult<Preview> read_preview(const nlohmann::json& answer);

// `retry`: how a failure is waited out (see step_retry.h); by default each request is made once.
ApiResult<Preview> get_preview(const Connection& connection, std::int64_t id, const StepRetry& retry = {});
// PUT the whole decisions object: the new preview. The same object sent again changes nothing.
ApiResult<Preview> put_decisions(const Connection& connection, std::int64_t id, const Decisions& decisions,
                                 const StepRetry& retry = {});
// POST {}: success means the clients were imported. Before it is made again, the list of
// shiftovers is read: one no longer "draft" was imported by the request whose answer was lost.
ApiResult<nlohmann::json> import_clients(const Connection& connection, std::int64_t id, const StepRetry& retry = {});

// One new decision: on a client (`value` a candidate's id, "new" or "skip") or on a folder
// (`value` a client's key or "skip").
struct Decision {
    bool on_folder = false;
    std::string id;  // the client's key or the folder's id
    std::string value;
};
Decision client_decision(const std::string& client_key, const std::string& value);
Decision folder_decision(const std::string& folder_id, const std::string& value);

// The decisions held with `decision` set in them, replacing an earlier one on the same client
// or folder.
Decisions merge_decisions(const Decisions& held, const Decision& decision);

// The body of the decisions request: {"clients": {…}, "folders": {…}}, each member only when
// it holds a decision.
nlohmann::json decisions_body(const Decisions& decisions);

// Clients a folder may be given to: of `preview.choosable`, those whose name contains `search`
// (ignoring case; all when it is empty), in the server's order, at most 30.
std::vector<ClientChoice> client_choices(const Preview& preview, std::string_view search);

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
