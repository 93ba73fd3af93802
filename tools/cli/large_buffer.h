// An allocator for the tool's large I/O buffers (the input reader's, the
// output sink's). Their bytes are always written before they are read, so
// resize() leaves them as they are instead of zeroing them first: a buffer of
// a few MiB is then touched once, by the read or copy that fills it, not
// twice. (Transparent huge pages were tried as well: they cut the page
// faults of a recording from 1744 to 195 but not its time, and on a virtual
// machine whose free memory goes back to the host a first huge-page fault
// took up to 15 ms.)
#ifndef ZENTAP_TOOL_LARGE_BUFFER_H
#define ZENTAP_TOOL_LARGE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace zentap_tool {

template <typename T>
class LargeBufferAllocator {
public:
    using value_type = T;

    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* block = std::malloc(count == 0 ? 1 : count * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept { std::free(block); }

    // Default-initialised: a byte buffer grows without being zeroed.
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }

    template <typename U>
    bool operator==(const LargeBufferAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const LargeBufferAllocator<U>&) const noexcept {
        return false;
    }
};

using LargeBuffer = std::vector<uint8_t, LargeBufferAllocator<uint8_t>>;

}  // namespace zentap_tool

#endif
