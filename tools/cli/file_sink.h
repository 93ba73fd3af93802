// The tool's own output sink for the asf and avi types: it gathers the
// recorder's many small writes (data packets, chunks of at most 16 KiB) into
// buffers of 1 MiB and hands them to the file (through the library's file
// output, platform/file_output.h); and it remembers a failed write so the
// tool can report it with its cause.
//
// Bound by wall time (setTimeBound, for a live input): a writer thread of
// its own writes the full buffers while the recorder goes on with the next
// frames, so that a slow write does not hold the input up, and no byte
// waits in the buffers longer than kTimeBound: the writer thread writes out
// what the buffer being filled holds once its oldest byte is that old, also
// when no frame comes. Otherwise (a file read as fast as it goes) the
// recorder's thread writes a buffer out itself when it is full, while its
// bytes are still in that core's cache. With a sync interval the writer
// thread makes the file durable (fdatasync) that often, and before a seek
// back over written bytes (a final header) the data goes to the disk first.
#ifndef ZENTAP_TOOL_FILE_SINK_H
#define ZENTAP_TOOL_FILE_SINK_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/large_buffer.h"
#include "platform/file_output.h"

namespace zentap_tool {

// Starts the kernel writing a file out to the disk while the file is still
// being written (by the qrf type's own file output, or by a FileSink's
// writer thread), on a thread of its own, so that the flush at the end
// finds little left to wait for and the writes need not wait for the
// write-out they start.
class Writeback {
public:
    // Every `step` bytes announced with advance() start the write-out of
    // what is in the file by then.
    static constexpr uint64_t kStep = uint64_t{2} << 20;

    Writeback() = default;
    ~Writeback() { stop(); }
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

    // Follows the file at `path` from now on; nothing happens when it cannot
    // be opened. With `syncSeconds` above 0 its data is also made durable
    // (fdatasync) that often.
    void follow(const std::string& path, double syncSeconds = 0);
    // Follows the file open as `descriptor`, which it takes over (-1: none).
    void follow(int descriptor, double syncSeconds = 0);
    // `bytes` more were written to the file.
    void advance(uint64_t bytes);
    void stop();

private:
    void loop();

    int descriptor_ = -1;
    uint64_t sinceStart_ = 0;
    double syncSeconds_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    bool due_ = false;
    bool quit_ = false;
    std::thread thread_;
};

class FileSink {
public:
    static constexpr size_t kBufferSize = size_t{1} << 20;
    // Buffers in all: one being filled while the others wait for the
    // writer thread or are written.
    static constexpr size_t kBuffers = 4;

    // Longest a byte waits in the buffers when bound by time.
    static constexpr std::chrono::milliseconds kTimeBound{1000};

    // Writes the file at `path`, opened (created 0666 less the umask) at
    // SINK_OPEN and closed at SINK_CLOSE.
    explicit FileSink(const std::string& path) : path_(path) {}
    // Writes the file open as `descriptor`, which it takes over: SINK_OPEN
    // empties that file (cut to 0 only when it has bytes) instead of opening
    // `path` (named in messages), and SINK_CLOSE closes it.
    FileSink(int descriptor, const std::string& path) : path_(path), given_(descriptor) {}
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // The SinkCallback to install, with this object as its user pointer.
    static int32_t callback(void* userPointer, uint32_t userValue, void* buffer, int32_t length, uint32_t op);

    // Gives the 8 bytes at file offset `offset` the value `bytes` in every
    // write that covers them: the asf header's Creation Date of a recording
    // that is written again.
    void setPatch(uint64_t offset, const uint8_t (&bytes)[8]);

    // Before SINK_OPEN: bytes wait at most kTimeBound of wall time.
    void setTimeBound(bool bound) { timeBound_ = bound; }
    // Before SINK_OPEN: the file is made durable every `seconds` (0: never
    // while recording), and its data before a seek back over it.
    void setSyncInterval(double seconds) { syncSeconds_ = seconds; }

    // Bytes the recorder has handed over so far, patches included.
    uint64_t bytesReceived() const { return received_; }

    // Empty while every operation succeeded; else what failed first (a
    // write of the writer thread shows from the sink call after it on).
    std::string problem() const;

private:
    // A buffer on its way to the file: its bytes from `from` on go at
    // `offset` + `from` (the ones before were written out early).
    struct Pending {
        uint8_t* buffer;
        size_t used;
        int64_t offset;
        size_t from;
    };

    int32_t open();
    int32_t write(const uint8_t* bytes, size_t length);
    int32_t seek(void* request);
    int32_t close();
    // Hands the buffer being filled to the writer thread and takes a free
    // one, waiting for it if need be.
    void submit();
    // Waits until the writer thread has written everything handed to it.
    void drain();
    void writerLoop();
    // Writes out early what the buffer being filled holds, when its oldest
    // byte has waited kTimeBound; called with the lock held.
    void writeOutCurrent(std::unique_lock<std::mutex>& guard);
    // fdatasync when it is due; called with the lock held.
    void syncIfDue(std::unique_lock<std::mutex>& guard);
    bool writeAt(const uint8_t* bytes, size_t length, int64_t offset);
    // Lets the writer thread see the bytes of current_ filled so far.
    void show();
    void fail(const char* what, int error);
    bool failed();

    using Clock = std::chrono::steady_clock;

    std::string path_;
    int given_ = -1;  // the descriptor to write from SINK_OPEN on, until then
    int descriptor_ = -1;
    bool timeBound_ = false;
    double syncSeconds_ = 0;
    LargeBuffer storage_;        // the kBuffers buffers, one after the other
    uint8_t* current_ = nullptr;  // being filled; null while closed
    size_t used_ = 0;
    int64_t bufferOffset_ = 0;  // file offset of current_'s first byte
    int64_t end_ = 0;           // end of the file as written so far
    bool patched_ = false;
    uint64_t patchOffset_ = 0;
    uint8_t patch_[8] = {};
    std::vector<uint8_t> patchCopy_;
    uint64_t received_ = 0;

    mutable std::mutex lock_;  // guards what follows, shared with the writer thread
    std::condition_variable changed_;
    FileOutput output_;  // the file, unbuffered: the writer thread's positioned writes
    // Bound by time: the bytes of current_ the writer thread may write out
    // early (the ones filled so far), of them the ones it has written, and
    // when the oldest of the rest arrived.
    uint8_t* shownBuffer_ = nullptr;  // current_, as the writer thread may see it
    int64_t shownOffset_ = 0;         // its file offset
    size_t shown_ = 0;
    size_t writtenEarly_ = 0;
    Clock::time_point oldest_;
    bool earlyWriting_ = false;  // the writer thread is writing out part of current_
    Clock::time_point nextSync_;
    std::deque<Pending> queue_;
    std::vector<uint8_t*> free_;
    bool writing_ = false;  // the writer thread holds a buffer
    bool quit_ = false;
    std::string problem_;
    std::thread writer_;
    Writeback writeback_;  // advanced by the thread that writes the buffers (see above)
};

}  // namespace zentap_tool

#endif
