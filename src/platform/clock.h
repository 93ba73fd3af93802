// Wall clocks used by the file headers: the UTC time as a FILETIME value and
// the local date and time as seven 16-bit fields. Both can be replaced by a
// test so that a whole recording is reproducible byte for byte.
#ifndef ZENTAP_PLATFORM_CLOCK_H
#define ZENTAP_PLATFORM_CLOCK_H

#include <cstdint>

// Local date and time in the order of the qrf header.
struct PlatformLocalTime {
    uint16_t year;
    uint16_t month;      // 1 to 12
    uint16_t day;        // day of the month
    uint16_t dayOfWeek;  // 0 Sunday to 6 Saturday
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
};

// Current UTC time in 100-ns units since 1601-01-01.
uint64_t Platform_utcFileTime();
// Current local date and time.
PlatformLocalTime Platform_localTime();

// Converts seconds since 1970-01-01 UTC to 100-ns units since 1601-01-01.
constexpr uint64_t Platform_unixToFileTime(int64_t unixSeconds, uint32_t hundredNs = 0) {
    return static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL + hundredNs;
}

// Test hooks: a null function restores the system clock.
using PlatformUtcClock = uint64_t (*)();
using PlatformLocalClock = PlatformLocalTime (*)();
void Platform_setUtcClock(PlatformUtcClock clock);
void Platform_setLocalClock(PlatformLocalClock clock);

#endif
