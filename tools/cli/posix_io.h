// The descriptor calls the tool reads and writes files with (open, read,
// write, lseek, fstat, close) on POSIX systems and on Windows, where the C
// library has them too but opens files as text unless told otherwise and has
// no close-on-exec flag.
#ifndef ZENTAP_TOOL_POSIX_IO_H
#define ZENTAP_TOOL_POSIX_IO_H

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <unistd.h>
#ifndef O_CLOEXEC
#define O_CLOEXEC 0  // Windows handles are not inherited unless asked for
#endif
#else
#include <unistd.h>
#ifndef O_BINARY
#define O_BINARY 0  // POSIX files have no text mode
#endif
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace zentap_tool {

// pwrite(2): writes at `offset` without moving the descriptor's position.
#if defined(_WIN32)
long long Posix_pwrite(int descriptor, const void* bytes, size_t length, int64_t offset);
#else
inline ssize_t Posix_pwrite(int descriptor, const void* bytes, size_t length, int64_t offset) {
    return ::pwrite(descriptor, bytes, length, static_cast<off_t>(offset));
}
#endif

// pread(2): reads at `offset` without moving the descriptor's position.
#if defined(_WIN32)
long long Posix_pread(int descriptor, void* bytes, size_t length, int64_t offset);
#else
inline ssize_t Posix_pread(int descriptor, void* bytes, size_t length, int64_t offset) {
    return ::pread(descriptor, bytes, length, static_cast<off_t>(offset));
}
#endif

// stat(2) of the name itself: a symbolic link is not followed. (Windows has
// no links the tool could make or follow here.)
inline int Posix_statName(const std::string& path, struct stat& info) {
#if defined(_WIN32)
    return ::stat(path.c_str(), &info);
#else
    return ::lstat(path.c_str(), &info);
#endif
}

}  // namespace zentap_tool

#endif
