#pragma once
// The call that reads a folder's next entry, replaceable so that a test can make it fail
// part way through a folder, which no folder a test can make would do.
#include <dirent.h>

namespace shiftover::platform {

using ReadDirCall = struct dirent* (*)(DIR*);

// ::readdir, unless a test replaced it; replaced only while no listing runs.
extern ReadDirCall read_dir_entry;

}  // namespace shiftover::platform
