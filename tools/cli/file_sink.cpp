#include "cli/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zentap.h"

namespace zentap_tool {

namespace {
constexpr int32_t kOpenFailed = -1;
}  // namespace

FileSink::~FileSink() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

int32_t FileSink::callback(void* userPointer, uint32_t, void* buffer, int32_t length, uint32_t op) {
    FileSink* sink = static_cast<FileSink*>(userPointer);
    switch (op) {
        case SINK_OPEN: return sink->open();
        case SINK_WRITE:
            return length > 0 ? sink->write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(length)) : 0;
        case SINK_SEEK: return sink->seek(buffer);
        case SINK_CLOSE: return sink->close();
        default: return 0;
    }
}

void FileSink::fail(const char* what) {
    if (problem_.empty()) problem_ = std::string(what) + ": " + std::strerror(errno);
}

int32_t FileSink::open() {
    if (descriptor_ >= 0) close();
    // Truncate only when there is something to discard: on ext4, closing a
    // file that was truncated to nothing forces its blocks out at once.
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0666);
    struct stat info;
    if (descriptor_ < 0 || ::fstat(descriptor_, &info) != 0 || (info.st_size > 0 && ::ftruncate(descriptor_, 0) != 0)) {
        fail("cannot be opened");
        return kOpenFailed;
    }
    buffer_.resize(kBufferSize);
    used_ = 0;
    position_ = 0;
    return 0;
}

void FileSink::setPatch(uint64_t offset, const uint8_t (&bytes)[8]) {
    patched_ = true;
    patchOffset_ = offset;
    std::memcpy(patch_, bytes, sizeof patch_);
}

bool FileSink::writeAll(const uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t wrote = ::write(descriptor_, bytes + done, length - done);
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote == 0) errno = ENOSPC;
            fail("write error");
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

bool FileSink::flush() {
    const bool ok = writeAll(buffer_.data(), used_);
    used_ = 0;
    return ok;
}

int32_t FileSink::write(const uint8_t* bytes, size_t length) {
    if (descriptor_ < 0) return ZENTAP_ERR_SINK_WRITE;
    const uint64_t start = position_;
    position_ += length;
    if (patched_ && start < patchOffset_ + sizeof patch_ && patchOffset_ < position_) {
        patchCopy_.assign(bytes, bytes + length);
        for (size_t i = 0; i < sizeof patch_; ++i) {
            const uint64_t at = patchOffset_ + i;
            if (at >= start && at < position_) patchCopy_[static_cast<size_t>(at - start)] = patch_[i];
        }
        bytes = patchCopy_.data();
    }
    received_ += length;
    if (length > buffer_.size() - used_ && !flush()) return ZENTAP_ERR_SINK_WRITE;
    if (length > buffer_.size()) {
        // Larger than the whole buffer: straight to the file.
        return writeAll(bytes, length) ? 0 : ZENTAP_ERR_SINK_WRITE;
    }
    std::memcpy(buffer_.data() + used_, bytes, length);
    used_ += length;
    return 0;
}

int32_t FileSink::seek(void* request) {
    if (descriptor_ < 0 || request == nullptr) return 0;
    SeekRequest* seek = static_cast<SeekRequest*>(request);
    if (!flush()) return 0;
    const off_t position = ::lseek(descriptor_, static_cast<off_t>(seek->offset), seek->whence);
    if (position < 0) {
        fail("seek error");
        return 0;
    }
    seek->position = static_cast<int32_t>(position);
    position_ = static_cast<uint64_t>(position);
    return 0;
}

int32_t FileSink::close() {
    if (descriptor_ < 0) return 0;
    flush();
    if (::close(descriptor_) != 0) fail("write error");
    descriptor_ = -1;
    return 0;
}

}  // namespace zentap_tool
