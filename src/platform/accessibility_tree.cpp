/*
 * Finds a node by scanning in order; the pointer returned leads into the tree's own vector.
 */
#include "platform/accessibility.h"

namespace shiftover::platform::access {

const Node* Tree::find(std::uint64_t id) const {
    // A default-made Node has id 0, so 0 must match nothing.
    if (id == 0) return nullptr;
    for (const Node& node : nodes)
        if (node.id == id) return &node;
    return nullptr;
}

}  // namespace shiftover::platform::access
