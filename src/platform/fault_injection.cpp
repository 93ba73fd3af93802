#include "platform/fault_injection.h"

#include <atomic>
#include <cstdint>

namespace {

// Both counters in one word, so that each step is a single atomic update:
// the allocations still to let through in the high half, the allocations to
// refuse after them in the low half.
std::atomic<uint64_t> g_countdown{0};

constexpr uint64_t pack(uint32_t skip, uint32_t count) { return (uint64_t{skip} << 32) | count; }

}  // namespace

void Platform_failNextAllocations(int count, int skip) {
    if (count <= 0) {
        g_countdown.store(0);
        return;
    }
    g_countdown.store(pack(skip > 0 ? static_cast<uint32_t>(skip) : 0u, static_cast<uint32_t>(count)));
}

bool Platform_allocationFails() {
    uint64_t state = g_countdown.load();
    for (;;) {
        const uint32_t skip = static_cast<uint32_t>(state >> 32);
        const uint32_t count = static_cast<uint32_t>(state);
        if (count == 0) return false;
        const bool fails = skip == 0;
        const uint64_t next = fails ? pack(0, count - 1) : pack(skip - 1, count);
        if (g_countdown.compare_exchange_weak(state, next)) return fails;
    }
}

namespace {

// Per call kind: the calls still to let through, or -1 when disarmed.
std::atomic<int> g_fileSkips[4] = {{-1}, {-1}, {-1}, {-1}};
std::atomic<bool> g_fileShort[4] = {{false}, {false}, {false}, {false}};

}  // namespace

void Platform_failFileCall(PlatformFileCall call, int skip, bool shortWrite) {
    g_fileShort[call].store(shortWrite);
    g_fileSkips[call].store(skip < 0 ? -1 : skip);
}

bool Platform_fileFaultPending(PlatformFileCall call) { return g_fileSkips[call].load() >= 0; }

void Platform_clearFileFaults() {
    for (std::atomic<int>& skips : g_fileSkips) skips.store(-1);
}

PlatformFileFault Platform_fileCallFault(PlatformFileCall call) {
    int skips = g_fileSkips[call].load();
    while (skips >= 0) {
        if (g_fileSkips[call].compare_exchange_weak(skips, skips - 1)) {
            if (skips > 0) return PLATFORM_FILE_OK;
            return g_fileShort[call].load() ? PLATFORM_FILE_WRITES_SHORT : PLATFORM_FILE_FAILS;
        }
    }
    return PLATFORM_FILE_OK;
}
