#include "platform/volumes.h"

namespace shiftover::platform {

// Mounted volumes here have no drive letters, so there is nothing to report.
std::vector<VolumeLabel> read_volume_labels() { return {}; }

}  // namespace shiftover::platform
