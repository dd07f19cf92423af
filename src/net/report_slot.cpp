/*
 * Hands over the latest report once; a put replaces one not yet taken.
 */
#include "net/report_slot.h"

#include <mutex>

namespace shiftover::net {
namespace {
std::mutex slot_lock;
std::optional<ReachReport> slot;
}  // namespace

void report_slot_put(ReachReport report) {
    std::lock_guard lock(slot_lock);
    slot = std::move(report);
}

std::optional<ReachReport> report_slot_take() {
    std::lock_guard lock(slot_lock);
    std::optional<ReachReport> taken = std::move(slot);
    // A moved-from optional still counts as holding a value, so this reset is what makes the next
    // take return nothing.
    slot.reset();
    return taken;
}

}  // namespace shiftover::net
