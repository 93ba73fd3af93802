// Large heap blocks (the file sinks' buffers and the index blocks) kept when
// a recorder gives them back, for the next recorder to take. A camera server
// ends and starts recordings all the time (every file it rotates is a new
// recording); given back to the heap, each such block would be unmapped and
// mapped again, and on a busy process every unmapping stalls the other
// threads (the address-space lock, TLB shoot-downs) and the next recorder
// faults its pages in anew. Up to BLOCK_CACHE_MAX_BYTES in up to
// BLOCK_CACHE_MAX_BLOCKS blocks are kept; when a block given back does not
// fit, the blocks kept longest go back to the heap to make room.
// Thread-safe. Built with AddressSanitizer the cache keeps nothing, so that
// a use after release is still reported.
#ifndef ZENTAP_PLATFORM_BLOCK_CACHE_H
#define ZENTAP_PLATFORM_BLOCK_CACHE_H

#include <cstddef>

enum { BLOCK_CACHE_MAX_BYTES = 64 << 20, BLOCK_CACHE_MAX_BLOCKS = 256 };

// A block of `size` bytes, not cleared: one kept of exactly that size, else
// a new one. Null when the heap or the fault injection refuses it (asked
// first, whether or not a block is kept).
void* BlockCache_take(size_t size);
// Gives back a block taken with the same `size`; null is allowed.
void BlockCache_giveBack(void* block, size_t size);
// False in a build that keeps nothing (AddressSanitizer).
bool BlockCache_keepsBlocks();
// Bytes kept now.
size_t BlockCache_keptBytes();
// Returns every kept block to the heap.
void BlockCache_drain();

#endif
