/*
 * Serves byte ranges out of a stdio file, a caller's read function or a caller's memory, one
 * backing at a time. Each open call closes the previous backing and records a size, and that size
 * bounds later requests. Reads funnel through view, which picks between the memory, the shared
 * window and the caller's scratch; readAt and nonZeroFrom are built on it. The memory is borrowed,
 * so it must outlive its use here, while the file handle is owned and closed.
 */
#include "qrf/reader/qrf_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace zentap {
namespace qrf {

namespace {

// Walking record headers reads through this window; payloads larger than it
// are read straight into the caller's scratch buffer.
constexpr size_t kWindowSize = 256 * 1024;

bool fileLength(std::FILE* file, uint64_t& length) {
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) return false;
    const long long end = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file);
#endif
    if (end < 0) return false;
    length = static_cast<uint64_t>(end);
    return true;
}

}  // namespace

bool seekFile(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

Source::~Source() { close(); }

bool Source::openFile(const std::string& path) {
    close();
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) return false;
    if (!fileLength(file_, size_)) {
        close();
        return false;
    }
    return true;
}

void Source::openMemory(const void* data, size_t size) {
    close();
    memory_ = static_cast<const uint8_t*>(data);
    size_ = memory_ != nullptr ? size : 0;
}

void Source::openFunction(Reader::ReadFunction read, uint64_t size) {
    close();
    read_ = std::move(read);
    size_ = size;
}

// The window's storage is kept for the next source, but its size must drop to 0, or view would
// serve the old source's bytes.
void Source::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    read_ = nullptr;
    memory_ = nullptr;
    size_ = 0;
    windowOffset_ = 0;
    windowSize_ = 0;
}

bool Source::fileRead(uint64_t offset, void* out, size_t n) {
    if (read_) return read_(offset, out, n);
    return seekFile(file_, offset) && std::fread(out, 1, n, file_) == n;
}

// Needs offset <= size_, which view has checked; otherwise the subtraction would wrap. The window
// counts as empty until the read succeeds, since a failed read may have overwritten part of it.
bool Source::loadWindow(uint64_t offset) {
    window_.resize(kWindowSize);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kWindowSize, size_ - offset));
    windowSize_ = 0;
    if (!fileRead(offset, window_.data(), n)) return false;
    windowOffset_ = offset;
    windowSize_ = n;
    return true;
}

const uint8_t* Source::view(uint64_t offset, size_t n, std::vector<uint8_t>& scratch) {
    // Compared by subtraction because offset + n could wrap. With size_ 100, offset 90 and n 20,
    // 20 > 10 is refused.
    if (offset > size_ || n > size_ - offset) return nullptr;
    if (memory_ != nullptr) return memory_ + offset;
    if (file_ == nullptr && !read_) return nullptr;
    const bool inWindow = offset >= windowOffset_ && offset - windowOffset_ + n <= windowSize_;
    if (inWindow) return window_.data() + (offset - windowOffset_);
    // Up to 128 KiB refills the window from offset, leaving at least as much again read ahead
    // unless the source ends first; one byte more goes to scratch and leaves the window as it was.
    if (n <= kWindowSize / 2) {
        if (!loadWindow(offset)) return nullptr;
        return window_.data();
    }
    scratch.resize(n);
    if (!fileRead(offset, scratch.data(), n)) return nullptr;
    return scratch.data();
}

uint64_t Source::nonZeroFrom(uint64_t offset, uint64_t limit) {
    limit = std::min(limit, size_);
    std::vector<uint8_t> scratch;
    while (offset < limit) {
#if defined(SEEK_DATA)
        if (file_ != nullptr) {
            // Holes of a sparse file read as zeros: stepped over unread.
            const off_t data = ::lseek(fileno(file_), static_cast<off_t>(offset), SEEK_DATA);
            // ENXIO means no data from offset to the file's end. Other failures fall through to
            // plain reading.
            if (data < 0 && errno == ENXIO) return limit;
            if (data > 0 && static_cast<uint64_t>(data) > offset) {
                offset = std::min<uint64_t>(static_cast<uint64_t>(data), limit);
                continue;
            }
        }
#endif
        // Half a window at most keeps view off its scratch path: 300 KiB of zeros is scanned as
        // 128, 128 and 44.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kWindowSize / 2, limit - offset));
        const uint8_t* bytes = view(offset, n, scratch);
        if (bytes == nullptr) return offset;
        for (size_t i = 0; i < n; ++i) {
            if (bytes[i] != 0) return offset + i;
        }
        offset += n;
    }
    return limit;
}

bool Source::readAt(uint64_t offset, void* out, size_t n) {
    std::vector<uint8_t> scratch;
    const uint8_t* bytes = view(offset, n, scratch);
    if (bytes == nullptr) return false;
    if (n != 0) std::memcpy(out, bytes, n);
    return true;
}

}  // namespace qrf
}  // namespace zentap
