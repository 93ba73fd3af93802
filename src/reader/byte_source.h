// The bytes of a recording being read: a file, a caller's memory buffer or a
// caller's read function. The three readers (asf, avi, qrf) and the inspector
// read through it. A file is read with positioned reads of a large block
// (1 MiB), so that a walk over a file from its start to its end costs one
// system call per block and never a seek; a read away from the block (an
// index entry checked against the chunk it names) reads 64 KiB there (or the
// range asked for), and a range larger than half a block is read straight
// into the caller's buffer.
#ifndef ZENTAP_READER_BYTE_SOURCE_H
#define ZENTAP_READER_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zentap {

class ByteSource {
public:
    // Copies `length` bytes at `offset` to `out`; false when it cannot.
    using ReadFunction = std::function<bool(uint64_t offset, void* out, size_t length)>;

    static constexpr size_t kBlockSize = size_t{1} << 20;
    static constexpr size_t kRandomBlockSize = size_t{64} << 10;  // a read away from the walk

    ByteSource() = default;
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    bool openFile(const std::string& path);
    void openMemory(const void* data, size_t size);
    void openFunction(ReadFunction read, uint64_t size);
    // A second source over the same bytes with a block of its own, for a walk
    // on another thread while `other` stays open: a file's descriptor is
    // shared (positioned reads move no offset), memory too. False for a read
    // function, which need not be safe to call from two threads, and where
    // positioned reads are not to be had.
    bool openAlongside(const ByteSource& other);
    void close();

    uint64_t size() const { return size_; }
    bool isFile() const { return descriptor_ >= 0 || file_ != nullptr || read_ != nullptr; }

    // Copies n bytes at offset into out. False when they are not all there.
    bool readAt(uint64_t offset, void* out, size_t n);
    // Points at n bytes at offset: into the memory buffer, the block, or
    // `scratch`. Valid until the next call. Null when they cannot be read.
    const uint8_t* view(uint64_t offset, size_t n, std::vector<uint8_t>& scratch);
    // The offset of the first byte that is not zero from `offset` on, or
    // `limit` when there is none before it (nor before the end). Holes of a
    // sparse file are stepped over unread. A byte that cannot be read ends
    // the search there.
    uint64_t nonZeroFrom(uint64_t offset, uint64_t limit);

    // System reads made and bytes they brought, since the source was opened.
    uint64_t reads() const { return reads_; }
    uint64_t bytesRead() const { return bytesRead_; }

private:
    bool rawRead(uint64_t offset, void* out, size_t n);
    bool loadBlock(uint64_t offset, size_t atLeast);

    int descriptor_ = -1;          // a file on a POSIX system
    bool ownsDescriptor_ = false;  // false when it is another source's
    void* file_ = nullptr;         // a file elsewhere (a std::FILE)
    ReadFunction read_;
    const uint8_t* memory_ = nullptr;
    uint64_t size_ = 0;
    std::vector<uint8_t> block_;
    uint64_t blockOffset_ = 0;
    size_t blockSize_ = 0;
    uint64_t reads_ = 0;
    uint64_t bytesRead_ = 0;
};

}  // namespace zentap

#endif
