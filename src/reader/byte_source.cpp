#include "reader/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zentap {

ByteSource::~ByteSource() { close(); }

bool ByteSource::openFile(const std::string& path) {
    close();
#if defined(_WIN32)
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    if (_fseeki64(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return false;
    }
    const long long end = _ftelli64(file);
    if (end < 0) {
        std::fclose(file);
        return false;
    }
    file_ = file;
    size_ = static_cast<uint64_t>(end);
#else
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || status.st_size < 0) {
        ::close(descriptor);
        return false;
    }
    descriptor_ = descriptor;
    ownsDescriptor_ = true;
    size_ = static_cast<uint64_t>(status.st_size);
#if defined(POSIX_FADV_SEQUENTIAL)
    // Walks go from the start to the end: the kernel may read ahead further.
    (void)::posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
#endif
    return true;
}

void ByteSource::openMemory(const void* data, size_t size) {
    close();
    memory_ = static_cast<const uint8_t*>(data);
    size_ = memory_ != nullptr ? size : 0;
}

void ByteSource::openFunction(ReadFunction read, uint64_t size) {
    close();
    read_ = std::move(read);
    size_ = size;
}

bool ByteSource::openAlongside(const ByteSource& other) {
    close();
    if (other.memory_ != nullptr) {
        openMemory(other.memory_, static_cast<size_t>(other.size_));
        return true;
    }
    if (other.descriptor_ < 0) return false;
    descriptor_ = other.descriptor_;
    ownsDescriptor_ = false;
    size_ = other.size_;
    return true;
}

void ByteSource::close() {
#if !defined(_WIN32)
    if (descriptor_ >= 0 && ownsDescriptor_) ::close(descriptor_);
#endif
    ownsDescriptor_ = false;
    if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
    descriptor_ = -1;
    file_ = nullptr;
    read_ = nullptr;
    memory_ = nullptr;
    size_ = 0;
    blockOffset_ = 0;
    blockSize_ = 0;
    reads_ = 0;
    bytesRead_ = 0;
}

bool ByteSource::rawRead(uint64_t offset, void* out, size_t n) {
    ++reads_;
    bytesRead_ += n;
    if (read_) return read_(offset, out, n);
#if defined(_WIN32)
    std::FILE* file = static_cast<std::FILE*>(file_);
    return file != nullptr && _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, n, file) == n;
#else
    uint8_t* to = static_cast<uint8_t*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(descriptor_, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or the file shrank under us
        to += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
        if (n > 0) ++reads_;
    }
    return true;
#endif
}

bool ByteSource::loadBlock(uint64_t offset, size_t atLeast) {
    block_.resize(kBlockSize);
    // A read that goes on from the block (a walk through the file) takes a
    // whole block; one elsewhere (an index entry checked against what it
    // names) a small one, so that jumping about does not read a block each.
    const uint64_t blockEnd = blockOffset_ + blockSize_;
    const bool onward = blockSize_ > 0 && offset >= blockOffset_ + blockSize_ / 2 && offset <= blockEnd + kBlockSize;
    const size_t want = onward || blockSize_ == 0 ? kBlockSize : std::max(kRandomBlockSize, atLeast);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(want, size_ - offset));
    blockSize_ = 0;
    if (!rawRead(offset, block_.data(), n)) return false;
    blockOffset_ = offset;
    blockSize_ = n;
    return true;
}

const uint8_t* ByteSource::view(uint64_t offset, size_t n, std::vector<uint8_t>& scratch) {
    if (offset > size_ || n > size_ - offset) return nullptr;
    if (memory_ != nullptr) return memory_ + offset;
    if (!isFile()) return nullptr;
    const bool inBlock = offset >= blockOffset_ && offset - blockOffset_ + n <= blockSize_;
    if (inBlock) return block_.data() + (offset - blockOffset_);
    if (n <= kBlockSize / 2) {
        if (!loadBlock(offset, n)) return nullptr;
        return block_.data();
    }
    scratch.resize(n);
    if (!rawRead(offset, scratch.data(), n)) return nullptr;
    return scratch.data();
}

bool ByteSource::readAt(uint64_t offset, void* out, size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    if (n == 0) return true;
    if (memory_ == nullptr && n > kBlockSize / 2) {
        // Straight into the caller's buffer, with the block's part copied.
        if (!isFile()) return false;
        return rawRead(offset, out, n);
    }
    std::vector<uint8_t> none;
    const uint8_t* bytes = view(offset, n, none);
    if (bytes == nullptr) return false;
    std::memcpy(out, bytes, n);
    return true;
}

uint64_t ByteSource::nonZeroFrom(uint64_t offset, uint64_t limit) {
    limit = std::min(limit, size_);
    std::vector<uint8_t> scratch;
    bool scanned = false;  // a stretch of zeros has been read: holes may follow
    while (offset < limit) {
#if defined(SEEK_DATA)
        // Past a stretch of zeros that was read, holes of a sparse file are
        // asked of the system and stepped over unread. The first stretch is
        // read, so that a run that ends at once (a packet that begins with
        // data) costs no system call when it lies in the block.
        if (descriptor_ >= 0 && scanned) {
            const off_t data = ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_DATA);
            if (data < 0 && errno == ENXIO) return limit;
            if (data > 0 && static_cast<uint64_t>(data) > offset) {
                offset = std::min<uint64_t>(static_cast<uint64_t>(data), limit);
                if (offset >= limit) return limit;
            }
        }
#endif
        // What the block holds from there first (a run of zeros usually
        // ends at once), then half blocks.
        const bool inBlock = memory_ == nullptr && offset >= blockOffset_ && offset < blockOffset_ + blockSize_;
        const uint64_t step = inBlock ? blockOffset_ + blockSize_ - offset : kBlockSize / 2;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(std::min<uint64_t>(step, kBlockSize / 2), limit - offset));
        const uint8_t* bytes = view(offset, n, scratch);
        if (bytes == nullptr) return offset;
        const uint8_t* found = std::find_if(bytes, bytes + n, [](uint8_t b) { return b != 0; });
        if (found != bytes + n) return offset + static_cast<uint64_t>(found - bytes);
        offset += n;
        scanned = true;
    }
    (void)scanned;  // where the system tells no holes
    return limit;
}

}  // namespace zentap
