#include "avi/alloc_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/block_cache.h"
#include "platform/memory.h"

PlatformMutex* AllocLock = nullptr;

void AllocLock_create() {
    if (AllocLock != nullptr) return;  // made once per process
    AllocLock = Platform_createMutex();
    if (AllocLock == nullptr) {
        std::fputs("mall_mutex fail\n", stdout);
        std::fflush(stdout);
    }
}

void* Mux_alloc(size_t size) {
    // Waiting here only makes the allocation wait for a free or reallocation
    // in progress; the allocation itself runs outside the lock. Lock and
    // release fail at once when the lock is missing.
    Platform_lockMutex(AllocLock);
    Platform_unlockMutex(AllocLock);
    return Platform_allocate(size);
}

void* Mux_allocZeroed(size_t size) {
    void* block = Mux_alloc(size);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

void* Mux_realloc(void* block, size_t size) {
    const bool held = Platform_lockMutex(AllocLock);
    void* resized = Platform_reallocate(block, size);  // null: the block stays as it was
    if (held) Platform_unlockMutex(AllocLock);
    return resized;
}

void Mux_free(void* block) {
    const bool held = Platform_lockMutex(AllocLock);
    Platform_release(block);
    if (held) Platform_unlockMutex(AllocLock);
}

void* Mux_allocBlock(size_t size) {
    Platform_lockMutex(AllocLock);
    Platform_unlockMutex(AllocLock);
    return BlockCache_take(size);
}

void Mux_freeBlock(void* block, size_t size) {
    const bool held = Platform_lockMutex(AllocLock);
    BlockCache_giveBack(block, size);
    if (held) Platform_unlockMutex(AllocLock);
}
