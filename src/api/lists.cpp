/*
 * Creates a shiftover, uploads the export lists into it, removes them and reads them back for
 * display. Adding runs in a fixed order: get an id, note which files the record already holds,
 * upload each path, then return the latest record. Creating, uploading and removing are not simply
 * repeated after a lost answer; the server's state is read first to see whether the request took
 * effect. That check compares ids with a snapshot taken earlier, so the snapshot has to be kept
 * current. Failures travel as values, and an exception is turned into one at the outer edge.
 */
#include "api/lists.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>

#include "api/continue_offer.h"
#include "api/endpoints.h"
#include "api/format.h"
#include "api/json_read.h"
#include "api/text_util.h"
#include "platform/file_open.h"
#include "platform/path_text.h"

namespace shiftover::api {
namespace {

// Maps the server's kind to the label on the page. The two can differ: "clients" is shown as
// "Accounts", so code that decides something compares the kind, not the label.
constexpr std::pair<std::string_view, std::string_view> kind_labels[] = {
    {"clients", "Accounts"},  {"contacts", "Contacts"}, {"jobs", "Jobs"},   {"tasks", "Tasks"},
    {"invoices", "Invoices"}, {"payments", "Payments"}, {"notes", "Notes"},
};

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out.push_back('\n');
        out += line;
    }
    return out;
}

ApiError unreadable(const std::string& name, const std::string& failure) {
    return ApiError{name + " could not be read: " + failure, 0, ErrorKind::local};
}

// One list file sent once, opened afresh.
ApiResult<Json> upload_once(const Connection& connection, std::int64_t id, const std::filesystem::path& path,
                            const std::string& name) {
    // The error_code form reports a missing or unreadable file as a value, so it becomes this
    // file's error line and the other files still get their turn.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return unreadable(name, ec.message());
    auto opened = platform::open_for_reading(path);
    if (auto* failure = std::get_if<std::string>(&opened)) return unreadable(name, *failure);
    return upload(connection, endpoints::list_upload(connection.address, id, name, size),
                  std::move(std::get<platform::OpenFile>(opened)), size);
}

// An object without a usable "id" contributes 0, while an element that is not an object
// contributes nothing.
std::vector<std::int64_t> ids_in(const Json& answer, std::string_view array) {
    std::vector<std::int64_t> ids;
    for (const Json& entry : array_member(answer, array))
        if (entry.is_object()) ids.push_back(whole_member(entry, "id"));
    return ids;
}

bool among(const std::vector<std::int64_t>& ids, std::int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A shiftover of this program's that the list of shiftovers `answer` holds and `before` did
// not: the newest, or nothing.
std::optional<std::int64_t> made_since(const Json& answer, const std::vector<std::int64_t>& before) {
    // Only drafts made by this program count, and among the new ones the highest id is taken as
    // the newest. With 3 and 5 known before and drafts 5, 8 and 9 listed now, the result is 9.
    std::optional<std::int64_t> made;
    for (const ShiftoverSummary& summary : read_shiftovers(answer)) {
        if (!summary.from_app || summary.status != ShiftoverStatus::draft) continue;
        if (summary.id > 0 && !among(before, summary.id) && (!made || summary.id > *made)) made = summary.id;
    }
    return made;
}

// Whether `record` holds a list file named `name` that `before` did not.
bool arrived(const Json& record, const std::string& name, const std::vector<std::int64_t>& before) {
    // The name alone proves nothing, because the record may already have held a file of that name;
    // the id must be new as well.
    for (const Json& entry : array_member(record, "files"))
        if (entry.is_object() && text_member(entry, "name") == name && !among(before, whole_member(entry, "id")))
            return true;
    return false;
}

// Creates the shiftover once: a creation whose answer was lost is looked for among the
// shiftovers before another is made.
ApiResult<std::int64_t> create_once_only(const Connection& connection, const StepRetry& retry) {
    // With nothing to wait out a failure, the creation is sent just once, so no snapshot is needed
    // and the extra request is saved.
    if (!retry.wait_out) return create_shiftover(connection);
    auto listed = retry_step<Json>(retry, [&] { return get(connection, endpoints::shiftovers()); });
    if (const ApiError* error = error_of(listed)) return *error;
    // Must be read before the first creation. Taken later, it could already contain the new
    // shiftover, which would then be passed over as an old one and a second one made.
    const std::vector<std::int64_t> before = ids_in(std::get<Json>(listed), "sessions");
    return retry_step_asking<std::int64_t>(
        retry, [&] { return create_shiftover(connection); },
        [&]() -> ApiResult<std::optional<std::int64_t>> {
            // Three outcomes matter here: an error means the question itself failed, an id means
            // the lost request did create the shiftover, and an empty value means nothing new was
            // found.
            auto now = get(connection, endpoints::shiftovers());
            if (const ApiError* error = error_of(now)) return *error;
            return made_since(std::get<Json>(now), before);
        });
}

// Uploads one list file once: an upload whose answer was lost is looked for in the record
// (a file of that name the record did not hold before) before it is sent again.
ApiResult<Json> upload_once_only(const Connection& connection, std::int64_t id, const std::filesystem::path& path,
                                 const std::string& name, const std::vector<std::int64_t>& before,
                                 const StepRetry& retry) {
    return retry_step_asking<Json>(
        retry, [&] { return upload_once(connection, id, path, name); },
        [&]() -> ApiResult<std::optional<Json>> {
            auto record = get_shiftover(connection, id);
            if (const ApiError* error = error_of(record)) return *error;
            // The record stands in for the lost upload answer. The caller can use either one,
            // because it only needs the "files" member.
            if (arrived(std::get<Json>(record), name, before))
                return std::optional<Json>(std::get<Json>(std::move(record)));
            return std::optional<Json>();
        });
}

}  // namespace

ApiResult<std::int64_t> create_shiftover(const Connection& connection) {
    auto reply = send(connection, Method::Post, endpoints::shiftovers(), Json{{"source", "taxdome"}});
    if (const ApiError* error = error_of(reply)) return *error;
    const Json* id = member(std::get<Json>(reply), "id");
    // Checked before converting, because whole_number turns a fraction, a text or a value above
    // INT64_MAX into 0, and later requests would then go to shiftover 0.
    const bool fits = id != nullptr && id->is_number_integer() &&
                      (!id->is_number_unsigned() || id->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
    if (!fits) return ApiError{std::string(no_shiftover_started_message), 0, ErrorKind::local};
    return whole_number(*id);
}

ApiResult<Json> get_shiftover(const Connection& connection, std::int64_t id) {
    return get(connection, endpoints::shiftover(id));
}

ApiResult<Json> remove_list_file(const Connection& connection, std::int64_t id, std::int64_t file_id,
                                 const StepRetry& retry) {
    return retry_step_asking<Json>(
        retry, [&] { return send(connection, Method::Delete, endpoints::list_file(id, file_id)); },
        [&]() -> ApiResult<std::optional<Json>> {
            // When the file is gone, this record is returned in place of the answer to the
            // removal, so the caller gets the remaining files either way.
            auto record = get_shiftover(connection, id);
            if (const ApiError* error = error_of(record)) return *error;
            // A file no longer there was removed by the request whose answer was lost.
            if (!among(ids_in(std::get<Json>(record), "files"), file_id))
                return std::optional<Json>(std::get<Json>(std::move(record)));
            return std::optional<Json>();
        });
}

std::string list_file_name(const std::filesystem::path& path) { return platform::file_name_text(path); }

namespace {

// Works through three phases: settle on a shiftover, upload each path, and make sure a record is
// at hand to show. A failure in the first phase ends the task; a failed upload only adds a line to
// the message.
AddListsOutcome add_lists_unguarded(const Connection& connection, std::optional<std::int64_t> id,
                                    const std::vector<std::filesystem::path>& paths, const StepRetry& retry) {
    // The list files the record held before each upload, where an upload may have to be looked
    // for: none in a shiftover made here, else as the record says now.
    std::vector<std::int64_t> before;
    if (!id) {
        auto created = create_once_only(connection, retry);
        if (const ApiError* error = error_of(created)) return ListsFailed{error->message, std::nullopt, std::nullopt};
        // From here on `id` is set in both branches, which the dereferences below rely on.
        id = std::get<std::int64_t>(created);
    } else if (retry.wait_out) {
        auto record = retry_step<Json>(retry, [&] { return get_shiftover(connection, *id); });
        if (const ApiError* error = error_of(record)) return ListsFailed{error->message, id, std::nullopt};
        // Without these ids, a list uploaded in an earlier visit under the same name would be
        // mistaken for the one being sent now.
        before = ids_in(std::get<Json>(record), "files");
    }
    std::vector<std::string> failures;
    std::optional<Json> latest;
    for (const auto& path : paths) {
        const std::string name = list_file_name(path);
        auto reply = upload_once_only(connection, *id, path, name, before, retry);
        if (const ApiError* error = error_of(reply)) {
            failures.push_back(name + ": " + error->message);
            // `latest` and `before` keep their values from the last upload that succeeded.
            continue;
        }
        latest = std::get<Json>(std::move(reply));
        // Refreshed after each success so that two paths with the same file name stay apart. If
        // the first "Jobs.csv" received id 7, then 7 is now known and cannot pass for the arrival
        // of the second.
        before = ids_in(*latest, "files");
    }
    // Reached when every upload failed or `paths` was empty; the record is then read separately so
    // the page can still show what the shiftover holds.
    if (!latest) {
        auto record = retry_step<Json>(retry, [&] { return get_shiftover(connection, *id); });
        if (const ApiError* error = error_of(record)) {
            // The lines of the files that failed say more than the failed read after them.
            failures.push_back(error->message);
            return ListsFailed{join_lines(failures), id, std::nullopt};
        }
        latest = std::move(std::get<Json>(record));
    }
    // One failed file is enough for this outcome, but the record goes along, so the files that did
    // arrive are not hidden.
    if (!failures.empty()) return ListsFailed{join_lines(failures), id, std::move(latest)};
    return ListsAdded{*id, std::move(*latest)};
}

}  // namespace

AddListsOutcome add_lists(const Connection& connection, std::optional<std::int64_t> id,
                          const std::vector<std::filesystem::path>& paths, const StepRetry& retry) {
    try {
        return add_lists_unguarded(connection, id, paths, retry);
    } catch (const std::exception& e) {  // only exhausted memory or the like: never across the thread
        return ListsFailed{unreachable_message(e.what()), id, std::nullopt};
    }
}

std::vector<ListFile> read_list_files(const Json& record) {
    std::vector<ListFile> files;
    for (const Json& entry : array_member(record, "files")) {
        if (!entry.is_object()) continue;
        // Missing members take their fallback: an entry with only an id and a name gets an empty
        // kind, which is labelled "Not recognized", and 0 rows.
        files.push_back(ListFile{whole_member(entry, "id"), text_member(entry, "name"), text_member(entry, "kind"),
                                 whole_member(entry, "rows")});
    }
    return files;
}

namespace {

constexpr std::string_view not_recognised_label = "Not recognized";

// Returns a pointer into the static table, so it never expires. The loop binds by reference for
// that reason; with a copy, the address would be dead on return.
const std::string_view* label_of(std::string_view kind) {
    for (const auto& [name, label] : kind_labels)
        if (name == kind) return &label;
    return nullptr;
}

}  // namespace

std::string_view kind_label(std::string_view kind) {
    const std::string_view* label = label_of(kind);
    return label != nullptr ? *label : not_recognised_label;
}

// Uses the same lookup as kind_label, so a kind counts as recognized exactly when it has a label
// of its own.
bool kind_recognised(std::string_view kind) { return label_of(kind) != nullptr; }

std::string rows_text(std::int64_t rows) { return counted(rows, "row", "rows"); }

// Tests the server's kind, "clients", not the label "Accounts". An empty vector gives false.
bool has_accounts_list(const std::vector<ListFile>& files) {
    for (const auto& file : files)
        if (file.kind == "clients") return true;
    return false;
}

}  // namespace shiftover::api
