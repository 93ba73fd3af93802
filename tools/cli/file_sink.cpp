#include "cli/file_sink.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/posix_io.h"
#include "platform/file_descriptor.h"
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
    int descriptor = -1;
    if (given_ >= 0) {
        descriptor = given_;
        given_ = -1;
    } else {
        descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_BINARY | O_CLOEXEC, 0666);
    }
    struct stat info;
    if (descriptor < 0 || ::fstat(descriptor, &info) != 0 || (info.st_size > 0 && ::ftruncate(descriptor, 0) != 0)) {
        fail("cannot be opened", errno);
        if (descriptor >= 0) ::close(descriptor);
        return kOpenFailed;
    }
    descriptor_ = descriptor;
    // The writer thread's positioned writes; the write-out to the disk is
    // started by the Writeback thread.
    FileOutput_init(&output_);
    output_.ownerStartsWriteOut = true;
    FileOutput_adopt(&output_, descriptor_, false);
    storage_.resize(kBuffers * kBufferSize);
    free_.clear();
    for (size_t i = 0; i < kBuffers; ++i) free_.push_back(storage_.data() + i * kBufferSize);
    current_ = free_.back();
    free_.pop_back();
    used_ = 0;
    bufferOffset_ = 0;
    end_ = 0;
    shown_ = 0;
    writtenEarly_ = 0;
    shownBuffer_ = current_;
    shownOffset_ = 0;
    quit_ = false;
    nextSync_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(syncSeconds_));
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
    // The one failure rule of the file output: a write that falls short is
    // tried on until it fails, and the failure says why. Going back over
    // written bytes (the final header) makes the data before it durable.
    if (FileOutput_seek(&output_, offset, 0, nullptr) != 0 || FileOutput_put(&output_, bytes, length) != 0) {
        fail("write error", output_.systemError != 0 ? output_.systemError : EIO);
        return false;
    }
    return true;
}

void FileSink::writeOutCurrent(std::unique_lock<std::mutex>& guard) {
    uint8_t* buffer = shownBuffer_;
    const int64_t offset = shownOffset_;
    const size_t from = writtenEarly_;
    const size_t to = shown_;
    const Clock::time_point taken = Clock::now();
    const bool skip = !problem_.empty();
    earlyWriting_ = true;
    guard.unlock();
    // The main thread only adds bytes behind `to`; these stay as they are.
    if (!skip && writeAt(buffer + from, to - from, offset + static_cast<int64_t>(from))) writeback_.advance(to - from);
    guard.lock();
    earlyWriting_ = false;
    writtenEarly_ = to;
    // Bytes shown meanwhile arrived after the write began.
    if (shown_ > writtenEarly_) oldest_ = taken;
    changed_.notify_all();
}

void FileSink::syncIfDue(std::unique_lock<std::mutex>& guard) {
    nextSync_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(syncSeconds_));
    if (!problem_.empty()) return;
    guard.unlock();
    // On the descriptor itself: the main thread may be writing through the
    // file output meanwhile (a write larger than a buffer).
    const bool synced = Platform_syncData(descriptor_);
    const int cause = errno;
    guard.lock();
    if (!synced && problem_.empty()) problem_ = std::string("write error: ") + std::strerror(cause != 0 ? cause : EIO);
}

void FileSink::writerLoop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (!queue_.empty()) {
            const Pending pending = queue_.front();
            queue_.pop_front();
            writing_ = true;
            const bool skip = !problem_.empty();  // after a failure the file is lost anyway
            guard.unlock();
            // The write-out to the disk starts on a thread of its own: started
            // here it would hold up the next write for as long again.
            const size_t count = pending.used - pending.from;
            if (!skip && writeAt(pending.buffer + pending.from, count, pending.offset + static_cast<int64_t>(pending.from))) {
                writeback_.advance(count);
            }
            guard.lock();
            writing_ = false;
            free_.push_back(pending.buffer);
            changed_.notify_all();
            continue;
        }
        if (quit_) return;  // nothing left
        const Clock::time_point now = Clock::now();
        const bool waiting = timeBound_ && shown_ > writtenEarly_;
        if (waiting && now >= oldest_ + kTimeBound) {
            writeOutCurrent(guard);
            continue;
        }
        if (syncSeconds_ > 0 && now >= nextSync_) {
            syncIfDue(guard);
            continue;
        }
        Clock::time_point deadline = Clock::time_point::max();
        if (waiting) deadline = oldest_ + kTimeBound;
        if (syncSeconds_ > 0) deadline = std::min(deadline, nextSync_);
        if (deadline == Clock::time_point::max()) {
            changed_.wait(guard);
        } else {
            changed_.wait_until(guard, deadline);
        }
    }
}

void FileSink::show() {
    std::lock_guard<std::mutex> guard(lock_);
    if (shown_ == writtenEarly_) {
        oldest_ = Clock::now();
        changed_.notify_all();
    }
    shownBuffer_ = current_;
    shownOffset_ = bufferOffset_;
    shown_ = used_;
}

void FileSink::submit() {
    if (!timeBound_) {
        // Not bound by time: the buffer is written out here, by the thread
        // that filled it, while its bytes are still in this core's cache
        // (the writer thread would fetch them from this core's: the tool's
        // CPU time was a fifth higher), and filled again at once.
        if (used_ > 0 && writeAt(current_, used_, bufferOffset_)) writeback_.advance(used_);
        bufferOffset_ += static_cast<int64_t>(used_);
        used_ = 0;
        return;
    }
    std::unique_lock<std::mutex> guard(lock_);
    // A part of the buffer the writer thread is writing out stays until it is done.
    changed_.wait(guard, [this] { return !earlyWriting_; });
    if (used_ > writtenEarly_) {
        queue_.push_back(Pending{current_, used_, bufferOffset_, writtenEarly_});
        changed_.notify_all();
    }
    if (used_ != 0) {
        if (used_ <= writtenEarly_) free_.push_back(current_);  // all of it written already
        changed_.wait(guard, [this] { return !free_.empty(); });
        current_ = free_.back();
        free_.pop_back();
    }
    bufferOffset_ += static_cast<int64_t>(used_);
    used_ = 0;
    shown_ = 0;
    writtenEarly_ = 0;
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
    if (timeBound_ && used_ > 0) show();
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
        return ZENTAP_ERR_SINK_SEEK;
    }
    bufferOffset_ = target;
    seek->position = static_cast<int32_t>(target);
    // A write of the writer thread that failed is reported here too: the
    // recorder then leaves its provisional header in place.
    return failed() ? ZENTAP_ERR_SINK_WRITE : 0;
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
    // The file output forgets the descriptor, which is closed here.
    FileOutput_init(&output_);
    if (::close(descriptor_) != 0) fail("write error", errno);
    descriptor_ = -1;
    current_ = nullptr;
    storage_ = LargeBuffer();
    free_.clear();
    return failed() ? ZENTAP_ERR_SINK_WRITE : 0;
}

void Writeback::follow(const std::string& path, double syncSeconds) {
    follow(::open(path.c_str(), O_RDONLY | O_CLOEXEC), syncSeconds);
}

void Writeback::follow(int descriptor, double syncSeconds) {
    stop();
    descriptor_ = descriptor;
    if (descriptor_ < 0) return;
    syncSeconds_ = syncSeconds;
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
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(syncSeconds_));
    Clock::time_point nextSync = Clock::now() + interval;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (syncSeconds_ > 0) {
            changed_.wait_until(guard, nextSync, [this] { return quit_ || due_; });
        } else {
            changed_.wait(guard, [this] { return quit_ || due_; });
        }
        if (quit_) return;
        const bool writeOut = due_;
        due_ = false;
        const bool sync = syncSeconds_ > 0 && Clock::now() >= nextSync;
        guard.unlock();
        if (writeOut) Platform_startWriteOut(descriptor_, 0, 0);
        // The data of a file the library writes itself (qrf), durable every
        // so often.
        if (sync) {
            (void)Platform_syncData(descriptor_);
            nextSync = Clock::now() + interval;
        }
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
