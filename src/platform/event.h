// Manual-reset event: stays set until reset; tested without waiting.
#ifndef ZENTAP_PLATFORM_EVENT_H
#define ZENTAP_PLATFORM_EVENT_H

#include <atomic>

// The release store of a set pairs with the acquire load of the test: a thread that sees the event
// set also sees what the setter wrote before.
struct PlatformEvent {
    std::atomic<bool> signalled{false};
};

inline void Platform_setEvent(PlatformEvent* event) { event->signalled.store(true, std::memory_order_release); }
inline void Platform_resetEvent(PlatformEvent* event) { event->signalled.store(false, std::memory_order_release); }
inline bool Platform_isEventSet(const PlatformEvent* event) {
    return event->signalled.load(std::memory_order_acquire);
}

#endif
