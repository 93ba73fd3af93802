// One read(2) at a time on a thread of its own: the input reader asks for
// the next block of a regular file as soon as it has the last one, and cuts
// and sends the frames of that one while the next is being copied in.
#ifndef ZENTAP_TOOL_READ_AHEAD_H
#define ZENTAP_TOOL_READ_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zentap_tool {

class ReadAhead {
public:
    ReadAhead() = default;
    ~ReadAhead() { finish(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts reading up to `count` bytes of `descriptor` into `to`, which
    // the caller leaves alone until take() or wait() returns. False when no
    // thread can be had: the caller then reads itself.
    bool start(int descriptor, uint8_t* to, size_t count);
    // True from start() to take().
    bool running() const { return running_; }
    // Waits for the read and returns what read(2) returned, with its errno
    // in `error` (interrupted reads are retried).
    int64_t take(int& error);
    // Waits until the read has stopped writing; its result stays for take().
    void wait();
    // Waits for a read still under way and ends the thread.
    void finish();

private:
    void loop();

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    int descriptor_ = -1;
    uint8_t* to_ = nullptr;
    size_t count_ = 0;
    bool requested_ = false;  // a read asked for and not yet done
    bool quit_ = false;
    bool running_ = false;    // the caller's view: started and not taken
    int64_t got_ = 0;
    int error_ = 0;
};

}  // namespace zentap_tool

#endif
