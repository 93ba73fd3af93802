#include "platform/block_cache.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/fault_injection.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZENTAP_BLOCK_CACHE_KEEPS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTAP_BLOCK_CACHE_KEEPS 0
#endif
#endif
#ifndef ZENTAP_BLOCK_CACHE_KEEPS
#define ZENTAP_BLOCK_CACHE_KEEPS 1
#endif

namespace {

struct KeptBlock {
    void* block;
    size_t size;
};

// A stack: the block given back last is taken first, its pages the likeliest
// to be resident and in the caches.
struct Cache {
    std::mutex lock;
    KeptBlock kept[BLOCK_CACHE_MAX_BLOCKS];
    int count = 0;
    size_t bytes = 0;
};

Cache& cache() {
    // Never destroyed: recorders may give blocks back while static objects
    // of the process are being torn down. Built in static storage, so that
    // the first recorder of a process does not depend on a heap allocation
    // (which could fail, and would then throw through the C interface).
    alignas(Cache) static unsigned char storage[sizeof(Cache)];
    static Cache* const instance = new (storage) Cache;
    return *instance;
}

}  // namespace

void* BlockCache_take(size_t size) {
    if (Platform_allocationFails()) return nullptr;
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        for (int i = c.count - 1; i >= 0; --i) {
            if (c.kept[i].size != size) continue;
            void* block = c.kept[i].block;
            c.bytes -= size;
            for (int j = i; j + 1 < c.count; ++j) c.kept[j] = c.kept[j + 1];
            --c.count;
            return block;
        }
    }
    return std::malloc(size);
}

void BlockCache_giveBack(void* block, size_t size) {
    if (block == nullptr) return;
    if (!ZENTAP_BLOCK_CACHE_KEEPS || size > BLOCK_CACHE_MAX_BYTES) {
        std::free(block);
        return;
    }
    // When the cache is full, the blocks kept longest make room: they are the
    // least likely to be asked for again (recordings of a type that no
    // longer runs, say), while the one given back now is what the next
    // recording of its kind takes. They go back to the heap once the lock is
    // released.
    void* evicted[BLOCK_CACHE_MAX_BLOCKS];
    int evictedCount = 0;
    {
        Cache& c = cache();
        std::lock_guard<std::mutex> guard(c.lock);
        int oldest = 0;
        while (c.count - oldest == BLOCK_CACHE_MAX_BLOCKS || c.bytes + size > BLOCK_CACHE_MAX_BYTES) {
            evicted[evictedCount++] = c.kept[oldest].block;
            c.bytes -= c.kept[oldest].size;
            ++oldest;
        }
        for (int i = oldest; i < c.count; ++i) c.kept[i - oldest] = c.kept[i];
        c.count -= oldest;
        c.kept[c.count++] = {block, size};
        c.bytes += size;
    }
    for (int i = 0; i < evictedCount; ++i) std::free(evicted[i]);
}

bool BlockCache_keepsBlocks() { return ZENTAP_BLOCK_CACHE_KEEPS != 0; }

size_t BlockCache_keptBytes() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.bytes;
}

void BlockCache_drain() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    for (int i = 0; i < c.count; ++i) std::free(c.kept[i].block);
    c.count = 0;
    c.bytes = 0;
}
