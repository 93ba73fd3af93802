// The process-wide allocation lock of the AVI subsystem and the four heap
// helpers that follow it. Frees and reallocations run under the lock, so they
// are serialised across recorders; an allocation waits until no free or
// reallocation is in progress and then runs outside the lock. The single heap
// call is all that is ever done while the lock is held.
#ifndef ZENTAP_AVI_ALLOC_LOCK_H
#define ZENTAP_AVI_ALLOC_LOCK_H

#include <cstddef>

#include "platform/mutex.h"

// Null until AllocLock_create has run, and null for good when the mutex could
// not be created: every wait and release then fails at once and the helpers
// run unguarded.
extern PlatformMutex* AllocLock;

// Creates AllocLock (unnamed, not owned). On failure prints
// "mall_mutex fail\n" on standard output and leaves AllocLock null. Run once,
// by the AVI subsystem's set-up.
void AllocLock_create();

// The allocating helpers honour Platform_failNextAllocations: a refused
// allocation returns null as if memory were short.

// A block of `size` bytes, or null. Prints nothing on failure.
void* Mux_alloc(size_t size);
// A zero-filled block of `size` bytes, or null.
void* Mux_allocZeroed(size_t size);
// Resizes a block; null on failure (the old block then stays valid).
void* Mux_realloc(void* block, size_t size);
// Releases a block; callers pass only blocks that are not null.
void Mux_free(void* block);
// The same for large blocks, through the process's block cache (see
// platform/block_cache.h): a block taken with Mux_allocBlock(size) is given
// back with Mux_freeBlock(block, size). Its contents are not cleared.
void* Mux_allocBlock(size_t size);
void Mux_freeBlock(void* block, size_t size);

#endif
