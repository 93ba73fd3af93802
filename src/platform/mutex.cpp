/*
 * Wraps a recursive standard mutex behind an opaque pointer; an atomic count shared by all threads
 * decides whether a creation is made to fail.
 */
#include "platform/mutex.h"

#include <atomic>
#include <mutex>
#include <new>

struct PlatformMutex {
    std::recursive_mutex mutex;
};

namespace {
std::atomic<int> g_failingCreations{0};
}

PlatformMutex* Platform_createMutex() {
    int pending = g_failingCreations.load();
    while (pending > 0) {
        // A failed exchange reloads `pending`, so the loop retries with the current count and two
        // threads cannot use up the same failure.
        if (g_failingCreations.compare_exchange_weak(pending, pending - 1)) return nullptr;
    }
    return new (std::nothrow) PlatformMutex;
}

bool Platform_lockMutex(PlatformMutex* mutex) {
    if (mutex == nullptr) return false;
    mutex->mutex.lock();
    return true;
}

bool Platform_unlockMutex(PlatformMutex* mutex) {
    if (mutex == nullptr) return false;
    mutex->mutex.unlock();
    return true;
}

void Platform_destroyMutex(PlatformMutex* mutex) { delete mutex; }

void Platform_failNextMutexCreations(int count) { g_failingCreations.store(count); }
