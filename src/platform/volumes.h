#pragma once
// Drive letters and their volume labels, for systems that have them.
#include <string>
#include <vector>

namespace shiftover::platform {

struct VolumeLabel {
    char letter = 'A';  // 'A' to 'Z'
    std::string label;  // as read, up to its first NUL, as UTF-8 text
};

// Every present drive letter whose volume name could be read, from A to Z. A letter
// whose volume cannot be asked (no medium, no access, network drive away) is left out.
// Systems without drive letters return none.
std::vector<VolumeLabel> read_volume_labels();

}  // namespace shiftover::platform
