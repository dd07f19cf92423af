#pragma once
// Putting the TaxDome Drive listing to ZARVO, and reading what it says it will refuse.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/connection.h"
#include "api/step_retry.h"
#include "drive/types.h"

namespace shiftover::api {

// The answer's struct lives beside the listing it answers (drive/types.h), which holds it.
using RefusedType = drive::RefusedType;
using ListingAnswer = drive::ListingAnswer;

// The members of the listing answer the Drive page reads, read leniently (json_read.h); an
// answer that is not an object says nothing is refused, as no notice is all that it can
// change.
ListingAnswer read_listing_answer(const nlohmann::json& answer);

// PUT the whole listing (paths and sizes, in walk order) with its name, streamed as it is
// sent, and read what ZARVO answers. The listing replaces the one ZARVO holds, so a failure
// waited out (`retry`) sends it again whole.
ApiResult<ListingAnswer> put_listing(const Connection& connection, std::int64_t id,
                                     std::shared_ptr<const drive::DriveListing> listing, std::string name,
                                     const StepRetry& retry = {});

// "TaxDome Drive ({folder as displayed})"
std::string listing_name(const std::string& folder);

// The notice about files ZARVO will refuse, or nothing when it refuses none.
std::optional<std::string> refused_files_notice(const ListingAnswer& answer);

}  // namespace shiftover::api
