#pragma once
// Continuing an unfinished shiftover that this program started: which one, and the offer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/server_time.h"

namespace shiftover::api {

// A shiftover's "status": the two the program acts on, none (missing or not a text), or
// another.
enum class ShiftoverStatus : std::uint8_t { none, draft, importing, other };

// One shiftover of the list of shiftovers, read once where the list arrives.
struct ShiftoverSummary {
    // "id" as a signed 64-bit whole number; 0 when it is not one.
    std::int64_t id = 0;
    ShiftoverStatus status = ShiftoverStatus::none;
    bool from_app = false;                    // "fromApp" is the boolean true
    std::optional<std::string> created_at{};  // "createdAt" as the server wrote it, when it is a text
    friend bool operator==(const ShiftoverSummary&, const ShiftoverSummary&) = default;
};

// The answer's "sessions", in the server's order; elements that are not objects are passed
// over, and an answer without a "sessions" array lists none.
std::vector<ShiftoverSummary> read_shiftovers(const nlohmann::json& answer);

// The first summary started from this app whose status is "importing" or "draft"; nothing
// when there is none.
std::optional<ShiftoverSummary> choose_shiftover_to_continue(const std::vector<ShiftoverSummary>& shiftovers);

// Whether the summary is one whose clients were imported (sending goes on from the Drive step).
bool is_importing(const ShiftoverSummary& summary);

// The notice of the offer, with the date the shiftover was started on this computer's
// calendar; without those words when "createdAt" is missing or not a date.
std::string continue_offer_text(const ShiftoverSummary& summary,
                                const LocalDateOf& local_date_of = platform::local_date_at);

// "Start again" is offered only for a shiftover not imported yet.
bool offers_start_again(const ShiftoverSummary& summary);

inline constexpr std::string_view opening_shiftover_busy_text = "Opening the shiftover…";

}  // namespace shiftover::api
