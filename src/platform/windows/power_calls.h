#pragma once
// The system calls behind a power request. Tests replace them to see what is asked, where
// the system's own effect cannot be seen (Wine answers that it has no power requests).
#include <windows.h>

namespace shiftover::platform {

struct PowerCalls {
    HANDLE(WINAPI* create)(PREASON_CONTEXT) = ::PowerCreateRequest;
    BOOL(WINAPI* set)(HANDLE, POWER_REQUEST_TYPE) = ::PowerSetRequest;
    BOOL(WINAPI* clear)(HANDLE, POWER_REQUEST_TYPE) = ::PowerClearRequest;
    BOOL(WINAPI* close)(HANDLE) = ::CloseHandle;
};

// The calls in use. Replaced only while no request is held.
PowerCalls& power_calls();

}  // namespace shiftover::platform
