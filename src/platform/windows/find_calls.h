#pragma once
// The call that reads a folder's next entry, replaceable so that a test can make it fail
// part way through a folder, which no folder a test can make would do.
#include <windows.h>

namespace shiftover::platform {

using FindNextCall = BOOL(WINAPI*)(HANDLE, LPWIN32_FIND_DATAW);

// ::FindNextFileW, unless a test replaced it; replaced only while no listing runs.
extern FindNextCall find_next_file;

}  // namespace shiftover::platform
