#pragma once
// Keeps Windows from asking the user about a drive without a medium ("There is no disk in the
// drive") while a call looks at it: the call fails instead, and the caller passes the drive
// over. For the calling thread, for as long as the object lives.
#include <windows.h>

namespace shiftover::platform {

class QuietDriveErrors {
public:
    QuietDriveErrors() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_); }
    ~QuietDriveErrors() { ::SetThreadErrorMode(old_, nullptr); }
    QuietDriveErrors(const QuietDriveErrors&) = delete;
    QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;

private:
    DWORD old_ = 0;
};

}  // namespace shiftover::platform
