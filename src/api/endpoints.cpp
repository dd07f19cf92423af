#include "api/endpoints.h"

#include "api/client.h"

namespace shiftover::api::endpoints {
namespace {
// The common stem of everything that belongs to one shiftover: 7 gives "/api/admin/shiftover/7".
std::string of(std::int64_t id) { return "/api/admin/shiftover/" + std::to_string(id); }
}  // namespace

std::string connect(std::string_view address) { return std::string(address) + "/api/shiftover-app/connect"; }
std::string shiftovers() { return "/api/admin/shiftover"; }
std::string shiftover(std::int64_t id) { return of(id); }

std::string list_upload(std::string_view address, std::int64_t id, std::string_view name, std::uint64_t size) {
    return std::string(address) + of(id) + "/files?name=" + encode_query_value(name) + "&size=" + std::to_string(size);
}

std::string list_file(std::int64_t id, std::int64_t file_id) { return of(id) + "/files/" + std::to_string(file_id); }
std::string listing(std::int64_t id) { return of(id) + "/app/listing"; }
std::string preview(std::int64_t id) { return of(id) + "/preview"; }
std::string import(std::int64_t id) { return of(id) + "/import"; }
std::string check(std::int64_t id) { return of(id) + "/app/check"; }

std::string document_upload(std::string_view address, std::int64_t id, std::string_view path, std::uint64_t size,
                            std::string_view sha256, std::optional<std::int64_t> mtime) {
    std::string url = std::string(address) + of(id) + "/app/file?path=" + encode_query_value(path) +
                      "&size=" + std::to_string(size) + "&sha256=" + encode_query_value(sha256);
    if (mtime) url += "&mtime=" + std::to_string(*mtime);
    return url;
}

std::string report(std::int64_t id) { return of(id) + "/app/report"; }
std::string finish(std::int64_t id) { return of(id) + "/app/finish"; }
std::string version(std::string_view address) { return std::string(address) + "/api/version"; }

}  // namespace shiftover::api::endpoints
