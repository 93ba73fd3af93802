// An allocator for the tool's large I/O buffers (the input reader's, the
// output sink's). Their bytes are always written before they are read, so
// resize() leaves them as they are instead of zeroing them first. On Linux,
// blocks of a megabyte or more lie on 2 MiB boundaries and ask for
// transparent huge pages: a buffer of a few MiB then takes a page fault or
// two when it is first filled instead of a thousand, and those faults, each
// a few microseconds (more in a virtual machine), delayed the first write of
// a recording by milliseconds.
#ifndef ZENTAP_TOOL_LARGE_BUFFER_H
#define ZENTAP_TOOL_LARGE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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
        const size_t bytes = count * sizeof(T);
#if defined(__linux__)
        if (bytes >= kLarge) {
            const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            void* block = std::aligned_alloc(kHugePage, rounded);
            if (block == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
            (void)::madvise(block, rounded, MADV_HUGEPAGE);  // only a hint: without it, small pages
#endif
            return static_cast<T*>(block);
        }
#endif
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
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

private:
    static constexpr size_t kHugePage = size_t{2} << 20;
    static constexpr size_t kLarge = size_t{1} << 20;
};

using LargeBuffer = std::vector<uint8_t, LargeBufferAllocator<uint8_t>>;

}  // namespace zentap_tool

#endif
