#pragma once
// Every endpoint of ZARVO this program uses, in one place. Paths are appended to the
// connection's address; the functions that return a whole URL say so. Ids are written
// in decimal; query values are percent-encoded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shiftover::api::endpoints {

// Whole URL; POST {"code", "computer"} without the authorization header.
std::string connect(std::string_view address);
// GET: "sessions"; POST {"source": "taxdome"}: "id".
std::string shiftovers();
// GET: the shiftover record with its "files".
std::string shiftover(std::int64_t id);
// Whole URL; POST of a list file's bytes.
std::string list_upload(std::string_view address, std::int64_t id, std::string_view name, std::uint64_t size);
// DELETE: the shiftover record.
std::string list_file(std::int64_t id, std::int64_t file_id);
// PUT of the TaxDome Drive listing.
std::string listing(std::int64_t id);
// GET the preview, PUT the decisions.
std::string preview(std::int64_t id);
// POST {}.
std::string import(std::int64_t id);
// POST {"files": [...]}.
std::string check(std::int64_t id);
// Whole URL; POST of a document's bytes. "&mtime=…" only when the time is known.
std::string document_upload(std::string_view address, std::int64_t id, std::string_view path, std::uint64_t size,
                            std::string_view sha256, std::optional<std::int64_t> mtime);
// GET the comparison of TaxDome Drive with what ZARVO holds.
std::string report(std::int64_t id);
// POST {"acceptRefused": bool}.
std::string finish(std::int64_t id);
// Whole URL; GET with the trial client, before a connection exists.
std::string version(std::string_view address);

}  // namespace shiftover::api::endpoints
