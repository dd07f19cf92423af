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

// PUT the whole listing (paths and sizes, in walk order) with its name, streamed as it is
// sent. The answer is kept whole by the caller. The listing replaces the one ZARVO holds, so
// a failure waited out (`retry`) sends it again whole.
ApiResult<nlohmann::json> put_listing(const Connection& connection, std::int64_t id,
                                      std::shared_ptr<const drive::DriveListing> listing, std::string name,
                                      const StepRetry& retry = {});

// "TaxDome Drive ({folder as displayed})"
std::string listing_name(const std::string& folder);

struct RefusedType {
    std::string type;
    std::uint64_t files = 0;
    friend bool operator==(const RefusedType&, const RefusedType&) = default;
};

// The members of the listing answer the Drive page reads; anything that is not an object
// reads as nothing refused.
struct ListingAnswer {
    std::vector<RefusedType> refused_types;
    std::uint64_t too_big = 0;
    std::uint64_t max_file_mb = 0;
};

ListingAnswer read_listing_answer(const nlohmann::json& answer);

// The notice about files ZARVO will refuse, or nothing when it refuses none.
std::optional<std::string> refused_files_notice(const ListingAnswer& answer);

}  // namespace shiftover::api
