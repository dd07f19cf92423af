#pragma once
// The two requests of a sending run: checking files with ZARVO and uploading a document.
// Safe to call from the run's threads at the same time.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/connection.h"
#include "drive/types.h"

namespace shiftover::api {

inline constexpr std::size_t check_batch_size = 500;
// Files read and sent at once by a sending run. Each file costs two round trips (its
// check and its upload) besides its bytes, so the files in flight must cover them: over
// an office's uplink of 100 Mbit/s and 25 ms each way, eight keep the link sending while
// files of a few hundred kilobytes wait for their answers.
inline constexpr std::size_t sending_workers = 8;

// {"files": [{"path", "mtime"}, …]} for a batch of listed files (mtime a number or null).
nlohmann::json batch_check_body(std::span<const drive::ListedFile> files);
// {"files": [{"path", "sha256", "mtime"}]} for one file that has been read.
nlohmann::json single_check_body(const drive::ListedFile& file, const std::string& sha256);

// POST the check body: the answer, whose "files" the caller reads with `read_check_items`.
ApiResult<nlohmann::json> check_files(const Connection& connection, std::int64_t id, const nlohmann::json& body,
                                      std::shared_ptr<net::RequestWatch> watch = nullptr);

// A file's "state" in a check answer or an upload's answer: the words ZARVO uses, exactly as
// it writes them; `none` when the member is missing or not a text, `other` for any other word.
enum class AnswerState : std::uint8_t { none, have, hash, need, stored, skip, refused, other };

// The state for ZARVO's word (`none` for no word).
AnswerState answer_state_of(const std::optional<std::string>& word);

// One item of a check answer, or the answer of an upload, read leniently.
struct FileAnswer {
    std::optional<std::string> path;
    AnswerState state = AnswerState::none;
    std::string client;  // "client" and "clientName" joined by a space, empty parts left out
    std::string folder;
    std::string why;
    bool changed = false;  // the upload's "changed" is the boolean true
};

FileAnswer read_file_answer(const nlohmann::json& item);
// The answer's "files" (none when it has no such array).
std::vector<FileAnswer> read_check_items(const nlohmann::json& answer);

// POST the bytes of the temporary copy of `file` (already read: `size` bytes, digest
// `sha256`), streamed from `copy`, opened by the caller.
ApiResult<nlohmann::json> upload_document(const Connection& connection, std::int64_t id, const drive::ListedFile& file,
                                          std::uint64_t size, const std::string& sha256, platform::OpenFile copy,
                                          const UploadPacing& pacing = {});

}  // namespace shiftover::api
