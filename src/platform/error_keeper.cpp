#include "platform/error_keeper.h"

#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#endif

PlatformErrorKeeper::PlatformErrorKeeper() : errno_(errno) {
#if defined(_WIN32)
    lastError_ = GetLastError();
#endif
}

PlatformErrorKeeper::~PlatformErrorKeeper() {
#if defined(_WIN32)
    SetLastError(static_cast<DWORD>(lastError_));
#endif
    errno = errno_;
}
