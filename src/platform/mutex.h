// Recursive mutex with Win32 semantics: the owning thread may take it again,
// and every wait or release on a missing (null) mutex fails at once.
#ifndef ZENTAP_PLATFORM_MUTEX_H
#define ZENTAP_PLATFORM_MUTEX_H

struct PlatformMutex;

// Creates an unnamed mutex that nobody owns; null when it cannot be created.
PlatformMutex* Platform_createMutex();
// Waits without limit. Returns false (and waits not at all) for a null mutex.
bool Platform_lockMutex(PlatformMutex* mutex);
// Releases one level of ownership. Returns false for a null mutex.
bool Platform_unlockMutex(PlatformMutex* mutex);
// Closes the mutex; null is accepted.
void Platform_destroyMutex(PlatformMutex* mutex);

// Test hook: makes the next `count` mutex creations fail, so callers' handling
// of a missing lock can be exercised.
void Platform_failNextMutexCreations(int count);

// Holds a mutex for the lifetime of a scope.
class PlatformMutexGuard {
public:
    explicit PlatformMutexGuard(PlatformMutex* mutex) : mutex_(mutex), held_(Platform_lockMutex(mutex)) {}
    ~PlatformMutexGuard() {
        if (held_) Platform_unlockMutex(mutex_);
    }
    PlatformMutexGuard(const PlatformMutexGuard&) = delete;
    PlatformMutexGuard& operator=(const PlatformMutexGuard&) = delete;

private:
    PlatformMutex* mutex_;
    bool held_;
};

#endif
