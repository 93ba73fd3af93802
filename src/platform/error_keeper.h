// The system's reason for a failure kept across the clean-up after it:
// errno, and on Windows also the thread's last error (GetLastError), which
// a client of another C runtime than the library's reads instead. A failed
// start leaves both as the call that failed set them.
#ifndef ZENTAP_PLATFORM_ERROR_KEEPER_H
#define ZENTAP_PLATFORM_ERROR_KEEPER_H

// Saves the codes when made and puts them back when it goes.
class PlatformErrorKeeper {
public:
    PlatformErrorKeeper();
    ~PlatformErrorKeeper();
    PlatformErrorKeeper(const PlatformErrorKeeper&) = delete;
    PlatformErrorKeeper& operator=(const PlatformErrorKeeper&) = delete;

private:
    int errno_;
#if defined(_WIN32)
    unsigned long lastError_;
#endif
};

#endif
