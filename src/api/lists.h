#pragma once
// The TaxDome export lists of a shiftover: creating the shiftover, uploading the lists
// unchanged, reading and removing them. Requests run on a task thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/connection.h"
#include "api/step_retry.h"

namespace shiftover::api {

inline constexpr std::string_view adding_lists_busy_text = "Adding the lists…";
inline constexpr std::string_view removing_busy_text = "Removing…";
inline constexpr std::string_view accounts_first_note =
    "Add the Accounts list first: every client and every folder in TaxDome Drive is matched by it.";
inline constexpr std::string_view no_shiftover_started_message = "ZARVO did not start a shiftover.";

// POST {"source": "taxdome"}: the new shiftover's id.
ApiResult<std::int64_t> create_shiftover(const Connection& connection);

// GET the shiftover record (its "files" are the list files).
ApiResult<nlohmann::json> get_shiftover(const Connection& connection, std::int64_t id);

// DELETE one list file: the shiftover record as it is afterwards. Waiting out a failure
// (`retry`), it asks for the record before removing again: a file already gone was removed.
ApiResult<nlohmann::json> remove_list_file(const Connection& connection, std::int64_t id, std::int64_t file_id,
                                           const StepRetry& retry = {});

struct ListsAdded {
    std::int64_t id = 0;
    nlohmann::json record;  // the latest answer holding the record's "files"
};

// Some files did not arrive. `message` is one line per failed file (or the failure that
// stopped the task). When a shiftover exists, `id` holds it, and `record` the latest
// record read, so that a shiftover created by this task is not lost and the files that
// did arrive can be shown.
struct ListsFailed {
    std::string message;
    std::optional<std::int64_t> id;
    std::optional<nlohmann::json> record;
};

using AddListsOutcome = std::variant<ListsAdded, ListsFailed>;

// The "Adding the lists…" task: creates the shiftover when `id` is absent, then uploads
// each file in order, streamed from disk; a file that fails does not stop the others.
// Waiting out a failure (`retry`), nothing is made twice: before the shiftover is created
// again, the shiftovers are read for one this task made; before a file is uploaded again, the
// record is read for that file.
AddListsOutcome add_lists(const Connection& connection, std::optional<std::int64_t> id,
                          const std::vector<std::filesystem::path>& paths, const StepRetry& retry = {});

// The file name shown for a path: its last component as text, invalid characters replaced.
std::string list_file_name(const std::filesystem::path& path);

// One list file of a shiftover record, read leniently.
struct ListFile {
    std::int64_t id = 0;
    std::string name{};
    std::string kind{};
    std::int64_t rows = 0;
    friend bool operator==(const ListFile&, const ListFile&) = default;
};

// The record's "files", in the server's order (elements that are not objects are passed over).
std::vector<ListFile> read_list_files(const nlohmann::json& record);

// "Accounts", "Contacts", … or "Not recognized".
std::string_view kind_label(std::string_view kind);
bool kind_recognised(std::string_view kind);

// "{n} rows", "1 row".
std::string rows_text(std::int64_t rows);

// "Next" is offered once the server recognised an Accounts list.
bool has_accounts_list(const std::vector<ListFile>& files);

}  // namespace shiftover::api
