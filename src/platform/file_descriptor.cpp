#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

int32_t Platform_openForWriting(const char* path) {
#if defined(_WIN32)
    return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, S_IRUSR | S_IWUSR);
#endif
}

int64_t Platform_writeDescriptor(int32_t fd, const void* data, int32_t count) {
#if defined(_WIN32)
    return _write(fd, data, static_cast<unsigned>(count));
#else
    return ::write(fd, data, static_cast<size_t>(count));
#endif
}

int64_t Platform_seekDescriptor(int32_t fd, int64_t offset, int32_t whence) {
#if defined(_WIN32)
    return _lseeki64(fd, offset, whence);
#else
    static_assert(sizeof(off_t) == 8, "64-bit file offsets required");
    return ::lseek(fd, static_cast<off_t>(offset), whence);
#endif
}

void Platform_closeDescriptor(int32_t fd) {
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}
