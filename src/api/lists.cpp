#include "api/lists.h"

#include <cstdint>
#include <exception>
#include <system_error>

#include "api/endpoints.h"
#include "api/format.h"
#include "api/json_read.h"
#include "api/text_util.h"
#include "platform/file_open.h"
#include "platform/path_text.h"

namespace shiftover::api {
namespace {

constexpr std::pair<std::string_view, std::string_view> kind_labels[] = {
    {"clients", "Accounts"}, {"contacts", "Contacts"}, {"jobs", "Jobs"},         {"tasks", "Tasks"},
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

// One list file sent: nothing when it arrived (and `latest` holds the answer), else the error.
std::optional<std::string> upload_one(const Connection& connection, std::int64_t id,
                                      const std::filesystem::path& path, const std::string& name,
                                      std::optional<Json>& latest) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return name + " could not be read: " + ec.message();
    auto opened = platform::open_for_reading(path);
    if (auto* failure = std::get_if<std::string>(&opened)) return name + " could not be read: " + *failure;

    auto reply = upload(connection, endpoints::list_upload(connection.address, id, name, size),
                        std::move(std::get<platform::OpenFile>(opened)), size);
    if (const ApiError* error = error_of(reply)) return error->message;
    latest = std::move(std::get<Json>(reply));
    return std::nullopt;
}

}  // namespace

ApiResult<std::int64_t> create_shiftover(const Connection& connection) {
    auto reply = send(connection, Method::Post, endpoints::shiftovers(), Json{{"source", "taxdome"}});
    if (const ApiError* error = error_of(reply)) return *error;
    const Json* id = member(std::get<Json>(reply), "id");
    const bool fits = id != nullptr && id->is_number_integer() &&
                      (!id->is_number_unsigned() ||
                       id->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX));
    if (!fits) return ApiError{std::string(no_shiftover_started_message), 0, ErrorKind::local};
    return whole_number(*id);
}

ApiResult<Json> get_shiftover(const Connection& connection, std::int64_t id) {
    return get(connection, endpoints::shiftover(id));
}

ApiResult<Json> remove_list_file(const Connection& connection, std::int64_t id, std::int64_t file_id) {
    return send(connection, Method::Delete, endpoints::list_file(id, file_id));
}

std::string list_file_name(const std::filesystem::path& path) { return platform::file_name_text(path); }

namespace {

AddListsOutcome add_lists_unguarded(const Connection& connection, std::optional<std::int64_t> id,
                                    const std::vector<std::filesystem::path>& paths) {
    if (!id) {
        auto created = create_shiftover(connection);
        if (const ApiError* error = error_of(created)) return ListsFailed{error->message, std::nullopt, std::nullopt};
        id = std::get<std::int64_t>(created);
    }

    std::vector<std::string> failures;
    std::optional<Json> latest;
    for (const auto& path : paths) {
        const std::string name = list_file_name(path);
        if (auto error = upload_one(connection, *id, path, name, latest)) failures.push_back(name + ": " + *error);
    }

    if (!latest) {
        auto record = get_shiftover(connection, *id);
        if (const ApiError* error = error_of(record)) {
            // The lines of the files that failed say more than the failed read after them.
            failures.push_back(error->message);
            return ListsFailed{join_lines(failures), id, std::nullopt};
        }
        latest = std::move(std::get<Json>(record));
    }

    if (!failures.empty()) return ListsFailed{join_lines(failures), id, std::move(latest)};
    return ListsAdded{*id, std::move(*latest)};
}

}  // namespace

AddListsOutcome add_lists(const Connection& connection, std::optional<std::int64_t> id,
                          const std::vector<std::filesystem::path>& paths) {
    try {
        return add_lists_unguarded(connection, id, paths);
    } catch (const std::exception& e) {  // only exhausted memory or the like: never across the thread
        return ListsFailed{unreachable_message(e.what()), id, std::nullopt};
    }
}

std::vector<ListFile> read_list_files(const Json& record) {
    std::vector<ListFile> files;
    for (const Json& entry : array_member(record, "files")) {
        if (!entry.is_object()) continue;
        files.push_back(ListFile{whole_member(entry, "id"), text_member(entry, "name"),
                                 text_member(entry, "kind"), whole_member(entry, "rows")});
    }
    return files;
}

std::string_view kind_label(std::string_view kind) {
    for (const auto& [name, label] : kind_labels)
        if (name == kind) return label;
    return "Not recognized";
}

bool kind_recognised(std::string_view kind) { return kind_label(kind) != "Not recognized"; }

std::string rows_text(std::int64_t rows) { return counted(rows, "row", "rows"); }

bool has_accounts_list(const std::vector<ListFile>& files) {
    for (const auto& file : files)
        if (file.kind == "clients") return true;
    return false;
}

}  // namespace shiftover::api
