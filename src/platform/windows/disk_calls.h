#pragma once
// The system calls behind the room of a disk. Tests replace them to show a disk of any
// size, which the host running the tests cannot make.
#include <windows.h>

namespace shiftover::platform {

struct DiskCalls {
    BOOL(WINAPI* free_space)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER) = ::GetDiskFreeSpaceExW;
    BOOL(WINAPI* volume_path)(LPCWSTR, LPWSTR, DWORD) = ::GetVolumePathNameW;
};

// The calls in use. Replaced only while no sending run is going.
DiskCalls& disk_calls();

}  // namespace shiftover::platform
