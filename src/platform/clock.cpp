/*
 * Each time query calls the replacement clock installed for it, or reads the system clock while
 * that pointer is null, as it is at start. The two pointers are independent, so replacing one
 * clock leaves the other as it was.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace {

std::atomic<PlatformUtcClock> g_utcClock{nullptr};
std::atomic<PlatformLocalClock> g_localClock{nullptr};

uint64_t systemUtcFileTime() {
    using namespace std::chrono;
    const auto sinceEpoch = system_clock::now().time_since_epoch();
    const int64_t seconds = duration_cast<std::chrono::seconds>(sinceEpoch).count();
    // Only the part below a second remains: 1.25 s gives 12500000 - 10000000 = 2500000 units.
    const int64_t hundredNs = duration_cast<nanoseconds>(sinceEpoch).count() / 100 - seconds * 10000000LL;
    return Platform_unixToFileTime(seconds, static_cast<uint32_t>(hundredNs));
}

PlatformLocalTime systemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#if defined(_WIN32)
    localtime_s(&parts, &now);
#else
    localtime_r(&now, &parts);
#endif
    PlatformLocalTime t{};
    t.year = static_cast<uint16_t>(parts.tm_year + 1900);
    t.month = static_cast<uint16_t>(parts.tm_mon + 1);
    t.day = static_cast<uint16_t>(parts.tm_mday);
    t.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    t.hour = static_cast<uint16_t>(parts.tm_hour);
    t.minute = static_cast<uint16_t>(parts.tm_min);
    // A leap second may be reported as 60; it is stored as 59.
    t.second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    return t;
}

}  // namespace

uint64_t Platform_utcFileTime() {
    // Loaded once, so the pointer tested is the one called even if another thread replaces it in
    // between.
    PlatformUtcClock clock = g_utcClock.load();
    return clock != nullptr ? clock() : systemUtcFileTime();
}

PlatformLocalTime Platform_localTime() {
    PlatformLocalClock clock = g_localClock.load();
    return clock != nullptr ? clock() : systemLocalTime();
}

void Platform_setUtcClock(PlatformUtcClock clock) { g_utcClock.store(clock); }
void Platform_setLocalClock(PlatformLocalClock clock) { g_localClock.store(clock); }
