// The library's heap blocks: every buffer and recorder it owns is taken and
// given back through these, so that each allocation honours the fault
// injection of the tests (Platform_failNextAllocations) in one place.
#ifndef ZENTAP_PLATFORM_MEMORY_H
#define ZENTAP_PLATFORM_MEMORY_H

#include <cstddef>

// A block of `size` bytes; null when the heap or the fault injection refuses it.
void* Platform_allocate(size_t size);
// The same, zero-filled.
void* Platform_allocateZeroed(size_t size);
// Resizes a block; null when refused, and the block then stays as it was.
void* Platform_reallocate(void* block, size_t size);
// Gives a block back; null is allowed.
void Platform_release(void* block);

#endif
