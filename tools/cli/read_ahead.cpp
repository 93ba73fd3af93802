/*
 * Runs reads one after another on a worker thread that start() creates on first use. `requested_`
 * hands the work over under the lock: start() sets it, loop() clears it once the result is stored,
 * and wait() sleeps until then. One caller thread drives it, and has to take() a result before the
 * next start(), which would let it be overwritten.
 */
#include "cli/read_ahead.h"

#include <cerrno>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zentap_tool {

bool ReadAhead::start(int descriptor, uint8_t* to, size_t count) {
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&ReadAhead::loop, this);
        } catch (const std::system_error&) {
            return false;
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    descriptor_ = descriptor;
    to_ = to;
    count_ = count;
    requested_ = true;
    running_ = true;
    changed_.notify_all();
    return true;
}

void ReadAhead::wait() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return !requested_; });
}

int64_t ReadAhead::take(int& error) {
    wait();
    // Used on the caller's side alone, so it needs no lock.
    running_ = false;
    error = error_;
    return got_;
}

void ReadAhead::finish() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
        changed_.notify_all();
    }
    thread_.join();
    running_ = false;
}

void ReadAhead::loop() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return requested_ || quit_; });
        // A read already requested is still done before quitting, so finish() waits for it.
        if (!requested_) return;  // quit with no read asked for
        const int descriptor = descriptor_;
        uint8_t* const to = to_;
        const size_t count = count_;
        // Released during the read, so that finish() can set `quit_` without waiting for it.
        guard.unlock();
        int64_t got;
        int error = 0;
        do {
#if defined(_WIN32)
            got = _read(descriptor, to, static_cast<unsigned>(count));
#else
            got = ::read(descriptor, to, count);
#endif
            // errno is copied at once, before a later call can change it.
            error = got < 0 ? errno : 0;
        } while (error == EINTR);
        guard.lock();
        got_ = got;
        error_ = error;
        requested_ = false;
        changed_.notify_all();
    }
}

}  // namespace zentap_tool
