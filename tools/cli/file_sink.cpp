#include "cli/file_sink.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/posix_io.h"
#include "zentap.h"

namespace zentap_tool {

namespace {

constexpr int32_t kOpenFailed = -1;

// A helper thread with every signal blocked: the tool's stop signals are
// the main thread's to take, whose handlers count them as they arrive.
// (Windows has no signal masks: its stop requests arrive as console events
// on a thread of their own.)
template <typename Function>
std::thread signalFreeThread(Function function) {
#if defined(_WIN32)
    return std::thread(function);
#else
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread thread(function);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
#endif
}

}  // namespace

FileSink::~FileSink() {
    close();
    if (given_ >= 0) ::close(given_);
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

void FileSink::fail(const char* what, int error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (problem_.empty()) problem_ = std::string(what) + ": " + std::strerror(error);
}

std::string FileSink::problem() const {
    std::lock_guard<std::mutex> guard(lock_);
    return problem_;
}

bool FileSink::failed() {
    std::lock_guard<std::mutex> guard(lock_);
    return !problem_.empty();
}

int32_t FileSink::open() {
    if (descriptor_ >= 0) close();
    // Truncate only when there is something to discard: on ext4, closing a
    // file that was truncated to nothing forces its blocks out at once.
    if (given_ >= 0) {
        descriptor_ = given_;
        given_ = -1;
    } else {
        descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_BINARY | O_CLOEXEC, 0666);
    }
    struct stat info;
    if (descriptor_ < 0 || ::fstat(descriptor_, &info) != 0 || (info.st_size > 0 && ::ftruncate(descriptor_, 0) != 0)) {
        fail("cannot be opened", errno);
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
        return kOpenFailed;
    }
    storage_.resize(kBuffers * kBufferSize);
    free_.clear();
    for (size_t i = 0; i < kBuffers; ++i) free_.push_back(storage_.data() + i * kBufferSize);
    current_ = free_.back();
    free_.pop_back();
    used_ = 0;
    bufferOffset_ = 0;
    end_ = 0;
    quit_ = false;
#if defined(_WIN32)
    writeback_.follow(path_);
#else
    writeback_.follow(::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0));
#endif
    writer_ = signalFreeThread([this] { writerLoop(); });
    return 0;
}

void FileSink::setPatch(uint64_t offset, const uint8_t (&bytes)[8]) {
    patched_ = true;
    patchOffset_ = offset;
    std::memcpy(patch_, bytes, sizeof patch_);
}

bool FileSink::writeAt(const uint8_t* bytes, size_t length, int64_t offset) {
    size_t done = 0;
    while (done < length) {
        const auto wrote = Posix_pwrite(descriptor_, bytes + done, length - done, offset + static_cast<int64_t>(done));
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR) continue;
            fail("write error", wrote == 0 ? ENOSPC : errno);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

void FileSink::writerLoop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) return;  // quit with nothing left
        const Pending pending = queue_.front();
        queue_.pop_front();
        writing_ = true;
        const bool skip = !problem_.empty();  // after a failure the file is lost anyway
        guard.unlock();
        // The write-out to the disk starts on a thread of its own: started
        // here it would hold up the next write for as long again.
        if (!skip && writeAt(pending.buffer, pending.used, pending.offset)) writeback_.advance(pending.used);
        guard.lock();
        writing_ = false;
        free_.push_back(pending.buffer);
        changed_.notify_all();
    }
}

void FileSink::submit() {
    std::unique_lock<std::mutex> guard(lock_);
    if (used_ != 0) {
        queue_.push_back(Pending{current_, used_, bufferOffset_});
        changed_.notify_all();
        changed_.wait(guard, [this] { return !free_.empty(); });
        current_ = free_.back();
        free_.pop_back();
    }
    bufferOffset_ += static_cast<int64_t>(used_);
    used_ = 0;
}

void FileSink::drain() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return queue_.empty() && !writing_; });
}

int32_t FileSink::write(const uint8_t* bytes, size_t length) {
    if (descriptor_ < 0 || failed()) return ZENTAP_ERR_SINK_WRITE;
    const uint64_t start = static_cast<uint64_t>(bufferOffset_) + used_;
    const uint64_t stop = start + length;
    if (patched_ && start < patchOffset_ + sizeof patch_ && patchOffset_ < stop) {
        patchCopy_.assign(bytes, bytes + length);
        for (size_t i = 0; i < sizeof patch_; ++i) {
            const uint64_t at = patchOffset_ + i;
            if (at >= start && at < stop) patchCopy_[static_cast<size_t>(at - start)] = patch_[i];
        }
        bytes = patchCopy_.data();
    }
    received_ += length;
    if (length > kBufferSize) {
        // Larger than a whole buffer: straight to the file, after what is
        // queued before it.
        submit();
        drain();
        const bool ok = writeAt(bytes, length, bufferOffset_);
        bufferOffset_ += static_cast<int64_t>(length);
        end_ = std::max(end_, bufferOffset_);
        return ok ? 0 : ZENTAP_ERR_SINK_WRITE;
    }
    // A buffer ends where the file reaches a multiple of its size, so that
    // the writes cover whole aligned 1 MiB ranges: the kernel then fills the
    // file with large page-cache folios, where writes that straddle them
    // take small ones and cost about an eighth more.
    while (length > 0) {
        const size_t limit = kBufferSize - static_cast<size_t>(static_cast<uint64_t>(bufferOffset_) % kBufferSize);
        const size_t part = std::min(length, limit - used_);
        std::memcpy(current_ + used_, bytes, part);
        used_ += part;
        bytes += part;
        length -= part;
        end_ = std::max(end_, bufferOffset_ + static_cast<int64_t>(used_));
        if (used_ == limit) submit();
    }
    return 0;
}

int32_t FileSink::seek(void* request) {
    if (descriptor_ < 0 || request == nullptr) return 0;
    SeekRequest* seek = static_cast<SeekRequest*>(request);
    // The writes are positioned; a seek only sets where the next ones go.
    submit();
    int64_t target = seek->offset;
    if (seek->whence == SEEK_CUR) target += bufferOffset_;
    if (seek->whence == SEEK_END) target += end_;
    if (target < 0) {
        fail("seek error", EINVAL);
        return 0;
    }
    bufferOffset_ = target;
    seek->position = static_cast<int32_t>(target);
    return 0;
}

int32_t FileSink::close() {
    if (descriptor_ < 0) return 0;
    submit();
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
        changed_.notify_all();
    }
    writer_.join();
    writeback_.stop();
    if (::close(descriptor_) != 0) fail("write error", errno);
    descriptor_ = -1;
    current_ = nullptr;
    storage_ = LargeBuffer();
    free_.clear();
    return 0;
}

void Writeback::follow(const std::string& path) { follow(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

void Writeback::follow(int descriptor) {
    stop();
    descriptor_ = descriptor;
    if (descriptor_ < 0) return;
    quit_ = false;
    due_ = false;
    sinceStart_ = 0;
    thread_ = signalFreeThread([this] { loop(); });
}

void Writeback::advance(uint64_t bytes) {
    if (descriptor_ < 0) return;
    sinceStart_ += bytes;
    if (sinceStart_ < kStep) return;
    sinceStart_ = 0;
    std::lock_guard<std::mutex> guard(lock_);
    due_ = true;
    changed_.notify_all();
}

void Writeback::loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return quit_ || due_; });
        if (quit_) return;
        due_ = false;
        guard.unlock();
#if defined(SYNC_FILE_RANGE_WRITE)
        (void)::sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
        guard.lock();
    }
}

void Writeback::stop() {
    if (descriptor_ < 0) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
        changed_.notify_all();
    }
    thread_.join();
    ::close(descriptor_);
    descriptor_ = -1;
}

}  // namespace zentap_tool
