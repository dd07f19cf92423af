#include "api/documents.h"

#include "api/endpoints.h"
#include "api/json_read.h"

namespace shiftover::api {
namespace {

// An unknown time becomes an explicit null, so each item of a check body carries the "mtime" key.
Json mtime_value(const drive::ListedFile& file) { return file.mtime ? Json(*file.mtime) : Json(nullptr); }

}  // namespace

Json batch_check_body(std::span<const drive::ListedFile> files) {
    Json items = Json::array();
    for (const auto& file : files) items.push_back(Json{{"path", file.path}, {"mtime", mtime_value(file)}});
    return Json{{"files", std::move(items)}};
}

Json single_check_body(const drive::ListedFile& file, const std::string& sha256) {
    Json item{{"path", file.path}, {"sha256", sha256}, {"mtime", mtime_value(file)}};
    return Json{{"files", Json::array({std::move(item)})}};
}

ApiResult<Json> check_files(const Connection& connection, std::int64_t id, const Json& body,
                            std::shared_ptr<net::RequestWatch> watch) {
    return send(connection, Method::Post, endpoints::check(id), body, std::move(watch));
}

AnswerState answer_state_of(const std::optional<std::string>& word) {
    if (!word) return AnswerState::none;
    if (*word == "have") return AnswerState::have;
    if (*word == "hash") return AnswerState::hash;
    if (*word == "need") return AnswerState::need;
    if (*word == "stored") return AnswerState::stored;
    if (*word == "skip") return AnswerState::skip;
    if (*word == "refused") return AnswerState::refused;
    return AnswerState::other;
}

FileAnswer read_file_answer(const Json& item) {
    FileAnswer answer;
    answer.path = text_if(item, "path");
    answer.state = answer_state_of(text_if(item, "state"));
    const std::string client = text_member(item, "client");
    const std::string client_name = text_member(item, "clientName");
    answer.client = client.empty() || client_name.empty() ? client + client_name : client + " " + client_name;
    answer.folder = text_member(item, "folder");
    answer.why = text_member(item, "why");
    answer.changed = true_member(item, "changed");
    return answer;
}

std::vector<FileAnswer> read_check_items(const Json& answer) {
    std::vector<FileAnswer> items;
    // Each element yields one answer, in order; one that is not an object gives absent path and
    // state and empty texts.
    for (const Json& item : array_member(answer, "files")) items.push_back(read_file_answer(item));
    return items;
}

ApiResult<Json> upload_document(const Connection& connection, std::int64_t id, const drive::ListedFile& file,
                                std::uint64_t size, const std::string& sha256, platform::OpenFile copy,
                                const UploadPacing& pacing) {
    return upload(connection, endpoints::document_upload(connection.address, id, file.path, size, sha256, file.mtime),
                  std::move(copy), size, pacing);
}

}  // namespace shiftover::api
