#include "cli/input_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cli/posix_io.h"
#include "cli/system.h"

namespace zentap_tool {

namespace {

std::atomic<unsigned> continues{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

#if !defined(_WIN32)
extern "C" void onContinue(int) { continues.fetch_add(1, std::memory_order_relaxed); }
#endif

}  // namespace

void Input_watchContinues() {
#if !defined(_WIN32)
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onContinue;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &action, nullptr);
#endif
}

unsigned Input_continues() { return continues.load(std::memory_order_relaxed); }

InputFile::~InputFile() {
    if (own_) ::close(descriptor_);
}

bool InputFile::open(const std::string& path, std::string& problem) {
    if (path == "-") {
        descriptor_ = STDIN_FILENO;
    } else {
        int flags = O_RDONLY | O_BINARY | O_CLOEXEC;
#if !defined(_WIN32)
        // Without O_NONBLOCK the open of a FIFO waits for a writer.
        flags |= O_NONBLOCK;
#endif
        descriptor_ = ::open(path.c_str(), flags);
        if (descriptor_ < 0) {
            problem = std::strerror(errno);
            return false;
        }
        own_ = true;
    }
    struct stat info;
    if (::fstat(descriptor_, &info) == 0) {
        regular_ = S_ISREG(info.st_mode);
        if (regular_) size_ = static_cast<uint64_t>(info.st_size);
#if !defined(_WIN32)
        awaitingWriter_ = own_ && S_ISFIFO(info.st_mode);
#if defined(F_GETPIPE_SZ)
        if (S_ISFIFO(info.st_mode)) {
            const int capacity = ::fcntl(descriptor_, F_GETPIPE_SZ);
            if (capacity > 0) pipeCapacity_ = static_cast<size_t>(capacity);
        }
#endif
#endif
    }
#if !defined(_WIN32)
    // Anything but a FIFO waiting for its writer is read blocking at once.
    if (own_ && !awaitingWriter_) {
        const int flags = ::fcntl(descriptor_, F_GETFL);
        if (flags >= 0) ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
    }
#endif
    return true;
}

void InputFile::growPipe(size_t bytes) {
#if defined(F_SETPIPE_SZ)
    if (pipeCapacity_ == 0 || pipeCapacity_ >= bytes) return;
    // Beyond /proc/sys/fs/pipe-max-size the call fails and the pipe stays as it is.
    const int capacity = ::fcntl(descriptor_, F_SETPIPE_SZ, static_cast<int>(bytes));
    if (capacity > 0) pipeCapacity_ = static_cast<size_t>(capacity);
#else
    (void)bytes;
#endif
}

bool InputFile::awaitWriter() {
#if !defined(_WIN32)
    if (!awaitingWriter_) return true;
    // Until a writer has opened it, a read of the FIFO would return 0 (its
    // end); poll() waits for data, or for a writer that came and went.
    pollfd ready{descriptor_, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR || Stop_requested()) return false;
    }
    awaitingWriter_ = false;
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK);
#endif
    return true;
}

bool Input_ready(int descriptor) {
#if defined(_WIN32)
    // A pipe says how many bytes wait in it; any other input is read as it is.
    DWORD waiting = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (GetFileType(handle) != FILE_TYPE_PIPE) return true;
    return PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) == 0 || waiting > 0;
#else
    pollfd ready{descriptor, POLLIN, 0};
    return ::poll(&ready, 1, 0) != 0;
#endif
}

}  // namespace zentap_tool
