#pragma once
// Continuing an unfinished shiftover that this program started: which one, and the offer.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/server_time.h"

namespace shiftover::api {

// The first summary in the answer's "sessions" that is an object started from this app
// ("fromApp" true) whose "status" is "importing" or "draft"; nothing when there is none.
std::optional<nlohmann::json> choose_shiftover_to_continue(const nlohmann::json& answer);

// The summary's "id" as a signed 64-bit whole number; 0 when it is not one.
std::int64_t shiftover_id_of(const nlohmann::json& summary);

// Whether the summary is one whose clients were imported (sending goes on from the Drive step).
bool is_importing(const nlohmann::json& summary);

// The notice of the offer, with the date the shiftover was started on this computer's
// calendar; without those words when "createdAt" is missing or not a date.
std::string continue_offer_text(const nlohmann::json& summary,
                                const LocalDateOf& local_date_of = platform::local_date_at);

// "Start again" is offered only for a shiftover not imported yet.
bool offers_start_again(const nlohmann::json& summary);

inline constexpr std::string_view opening_shiftover_busy_text = "Opening the shiftover…";

}  // namespace shiftover::api
