#pragma once
// The process-wide slot holding the report of the last search that found no way.
// NB: shared between the connect task's thread (put) and the window's thread (take);
// guarded by its own lock, never held during network traffic.
#include "net/reach_types.h"

#include <optional>

namespace shiftover::net {

void report_slot_put(ReachReport report);
// Returns the report and empties the slot; nothing when it is empty.
std::optional<ReachReport> report_slot_take();

}  // namespace shiftover::net
