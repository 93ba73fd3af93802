/*
 * Reads a byte source, in memory or on disk, through bounds-checked cursors that decode
 * little-endian integers. A Reader clips its window to the source once, then sends each read
 * through take(), which calls the source's readAt(). For files, readAt() copies out of a single
 * cached block that loadBlock() refills when the offset falls in another one. A file must be
 * opened before a Reader is built on it, because the Reader takes the size at construction.
 */
#include "byte_source.h"

#include <cerrno>
#include <cstring>
#include <limits>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/byte_order.h"

namespace zentap_inspect {

namespace {

bool rangeInside(uint64_t offset, size_t length, uint64_t size) {
    // Subtracting instead of adding keeps a huge offset plus length from wrapping round. With size
    // 100, offset 90 and length 20, 20 <= 10 fails; offset 100 with length 0 passes.
    return offset <= size && length <= size - offset;
}

}  // namespace

bool MemorySource::readAt(uint64_t offset, uint8_t* out, size_t length) {
    if (!rangeInside(offset, length, size_)) return false;
    // memcpy must not be given null pointers even for zero bytes, so an empty read skips it.
    if (length > 0) std::memcpy(out, data_ + offset, length);
    return true;
}

FileSource::~FileSource() {
#if !defined(_WIN32)
    if (descriptor_ >= 0) ::close(descriptor_);
#endif
}

bool FileSource::open(const std::string& path) {
    file_.open(path, std::ios::binary);
    if (!file_) return false;
#if defined(SEEK_DATA)
    // A second handle, so hole lookups do not move the stream's position. If it fails, open()
    // still succeeds and dataFrom() returns its argument.
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    file_.seekg(0, std::ios::end);
    const std::streamoff end = file_.tellg();
    if (end < 0) return false;
    size_ = static_cast<uint64_t>(end);
    block_.resize(BLOCK_SIZE);
    blockValid_ = false;
    return true;
}

bool FileSource::loadBlock(uint64_t blockStart) {
    // Invalidated first, because a failed read may already have overwritten part of the block.
    blockValid_ = false;
    const uint64_t available = size_ - blockStart;
    // The last block may be short: with size 10000 and blockStart 8192, 1808 bytes are read.
    const size_t length = available < BLOCK_SIZE ? static_cast<size_t>(available) : BLOCK_SIZE;
    // An earlier short read leaves the stream failed, and seekg would then fail too.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(blockStart), std::ios::beg);
    if (!file_) return false;
    file_.read(reinterpret_cast<char*>(block_.data()), static_cast<std::streamsize>(length));
    if (static_cast<size_t>(file_.gcount()) != length) return false;
    blockStart_ = blockStart;
    blockLength_ = length;
    blockValid_ = true;
    return true;
}

bool FileSource::readAt(uint64_t offset, uint8_t* out, size_t length) {
    if (!rangeInside(offset, length, size_)) return false;
    while (length > 0) {
        // Offset 5000 gives block 4096 and position 904 in it. Eight bytes at 4092 take two
        // rounds, four bytes from each block.
        const uint64_t blockStart = offset - offset % BLOCK_SIZE;
        if (!blockValid_ || blockStart_ != blockStart) {
            if (!loadBlock(blockStart)) return false;
        }
        const size_t inBlock = static_cast<size_t>(offset - blockStart);
        if (inBlock >= blockLength_) return false;
        const size_t count = length < blockLength_ - inBlock ? length : blockLength_ - inBlock;
        std::memcpy(out, block_.data() + inBlock, count);
        out += count;
        offset += count;
        length -= count;
    }
    return true;
}

uint64_t FileSource::dataFrom(uint64_t offset) {
#if defined(SEEK_DATA)
    if (descriptor_ >= 0 && offset < size_) {
        const off_t data = ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_DATA);
        // ENXIO: no data from there to the end of the file.
        if (data < 0) return errno == ENXIO ? size_ : offset;
        // Capped at the size recorded by open(), in case the file has grown since.
        return static_cast<uint64_t>(data) < size_ ? static_cast<uint64_t>(data) : size_;
    }
#endif
    return offset;
}

Reader::Reader(ByteSource& source, uint64_t begin, uint64_t end) : source_(&source) {
    const uint64_t size = source.size();
    // The end is clipped before the beginning, so begin_ <= pos_ <= end_ holds and remaining()
    // cannot underflow. A window 150 to 300 over 100 bytes becomes empty at 100.
    end_ = end < size ? end : size;
    begin_ = begin < end_ ? begin : end_;
    pos_ = begin_;
}

bool Reader::seek(uint64_t position) {
    if (position < begin_ || position > end_) {
        ok_ = false;
        return false;
    }
    pos_ = position;
    return true;
}

bool Reader::skip(uint64_t count) {
    if (count > remaining()) {
        ok_ = false;
        return false;
    }
    pos_ += count;
    return true;
}

bool Reader::take(uint8_t* out, size_t length) {
    // Failure is sticky: nothing here sets ok_ back to true, so later reads yield zeros even after
    // a successful seek.
    if (!ok_ || length > remaining() || !source_->readAt(pos_, out, length)) {
        ok_ = false;
        // readAt() may have left partial data in the buffer.
        std::memset(out, 0, length);
        return false;
    }
    pos_ += length;
    return true;
}

uint8_t Reader::u8() {
    uint8_t b[1];
    take(b, 1);
    return b[0];
}

uint16_t Reader::u16() {
    uint8_t b[2];
    take(b, 2);
    return Bytes_getLe16(b);
}

uint32_t Reader::u32() {
    uint8_t b[4];
    take(b, 4);
    return Bytes_getLe32(b);
}

uint64_t Reader::u64() {
    uint8_t b[8];
    take(b, 8);
    return Bytes_getLe64(b);
}

bool Reader::bytes(uint8_t* out, size_t length) { return take(out, length); }

Reader Reader::window(uint64_t length) const {
    // Comparing with remaining() first keeps pos_ + length from overflowing.
    const uint64_t to = length < remaining() ? pos_ + length : end_;
    return Reader(*source_, pos_, to);
}

Reader Reader::range(uint64_t from, uint64_t to) const {
    // In a window 100 to 200, a request for 50 to 80 gives lo 100 and hi 100, an empty reader.
    const uint64_t lo = from < begin_ ? begin_ : (from > end_ ? end_ : from);
    const uint64_t hi = to > end_ ? end_ : (to < lo ? lo : to);
    return Reader(*source_, lo, hi);
}

uint64_t Reader::zerosEnd() {
    constexpr size_t kScan = 4096;
    uint8_t buffer[kScan];
    uint64_t at = pos_;
    while (at < end_) {
        const uint64_t data = source_->dataFrom(at);
        // A hole may run past this window, so the jump stops at end_.
        if (data > at) {
            at = data < end_ ? data : end_;
            continue;
        }
        const size_t n = static_cast<size_t>(end_ - at < kScan ? end_ - at : kScan);
        if (!source_->readAt(at, buffer, n)) return at;
        for (size_t i = 0; i < n; ++i) {
            if (buffer[i] != 0) return at + i;
        }
        at += n;
    }
    return end_;
}

std::string fourccText(uint32_t code) {
    static const char HEX[] = "0123456789abcdef";
    uint8_t b[4];
    // The low byte comes first, so 0x63643030 prints as "00dc". A backslash is escaped as well,
    // which keeps it distinct from the start of an escape.
    Bytes_putLe32(b, code);
    std::string text;
    for (uint8_t c : b) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += HEX[c >> 4];
            text += HEX[c & 15];
        }
    }
    return text;
}

}  // namespace zentap_inspect
