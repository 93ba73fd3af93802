#include "platform/file_descriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

#if !defined(_WIN32)
namespace {

// The non-empty parts as an iovec array for writev(2) and pwritev(2); returns
// how many, at most PLATFORM_MAX_WRITE_PARTS.
int gatherParts(const PlatformWritePart* parts, int32_t partCount, struct iovec* pieces) {
    int count = 0;
    for (int32_t i = 0; i < partCount && count < PLATFORM_MAX_WRITE_PARTS; ++i) {
        if (parts[i].count <= 0) continue;
        pieces[count++] = {const_cast<void*>(parts[i].data), static_cast<size_t>(parts[i].count)};
    }
    return count;
}

}  // namespace
#endif

int32_t Platform_openReplacing(const char* path, bool readWrite, int32_t newFileMode) {
#if defined(_WIN32)
    const int access = readWrite ? _O_RDWR : _O_WRONLY;
    (void)newFileMode;
    return _open(path, access | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int access = readWrite ? O_RDWR : O_WRONLY;
    // A new name, the usual case of a recorder, costs one look-up in the
    // directory: recorders starting side by side in one folder queue on its
    // lock for every look-up.
    const int fresh = ::open(path, access | O_CREAT | O_EXCL | O_BINARY, static_cast<mode_t>(newFileMode));
    if (fresh >= 0 || errno != EEXIST) return fresh;
    struct stat old;
    if (::lstat(path, &old) == 0 && S_ISREG(old.st_mode) && old.st_nlink == 1 && old.st_uid == ::geteuid()) {
        // May the caller write to it? A truncating open would refuse the
        // same file, and removing it would then replace what it may not
        // change. The probe neither truncates nor follows a link swapped in.
        const int probe = ::open(path, O_WRONLY | O_NOFOLLOW | O_BINARY);
        if (probe >= 0) {
            struct stat opened;
            const bool same = ::fstat(probe, &opened) == 0 && opened.st_dev == old.st_dev && opened.st_ino == old.st_ino;
            ::close(probe);
            // A write by the caller would clear set-user and set-group bits.
            const mode_t permissions = old.st_mode & 0777;
            if (same && ::unlink(path) == 0) {
                // O_EXCL: if another file appeared meanwhile, it is truncated
                // below like any file that cannot be replaced.
                const int fd = ::open(path, access | O_CREAT | O_EXCL | O_BINARY, permissions);
                if (fd >= 0) {
                    struct stat created;
                    if (::fstat(fd, &created) == 0 && created.st_gid != old.st_gid) {
                        // The group of the directory or of the caller; the old
                        // one where the caller may give it.
                        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
                    }
                    // The umask applied at creation; the old bits are kept whole.
                    ::fchmod(fd, permissions);
                    return fd;
                }
            }
        }
    }
    return ::open(path, access | O_CREAT | O_TRUNC | O_BINARY, static_cast<mode_t>(newFileMode));
#endif
}

int32_t Platform_openForWriting(const char* path) {
    return Platform_openReplacing(path, false, 0666);
}

int64_t Platform_writeDescriptor(int32_t fd, const void* data, int32_t count) {
#if defined(_WIN32)
    return _write(fd, data, static_cast<unsigned>(count));
#else
    return ::write(fd, data, static_cast<size_t>(count));
#endif
}

int64_t Platform_readDescriptor(int32_t fd, void* data, int32_t count) {
#if defined(_WIN32)
    return _read(fd, data, static_cast<unsigned>(count));
#else
    return ::read(fd, data, static_cast<size_t>(count));
#endif
}

int64_t Platform_writeParts(int32_t fd, const PlatformWritePart* parts, int32_t partCount) {
#if defined(_WIN32)
    int64_t total = 0;
    for (int32_t i = 0; i < partCount; ++i) {
        if (parts[i].count <= 0) continue;
        const int64_t wrote = Platform_writeDescriptor(fd, parts[i].data, parts[i].count);
        if (wrote < 0) return total > 0 ? total : wrote;
        total += wrote;
        if (wrote < parts[i].count) break;
    }
    return total;
#else
    struct iovec pieces[PLATFORM_MAX_WRITE_PARTS];
    const int count = gatherParts(parts, partCount, pieces);
    if (count == 0) return 0;
    return ::writev(fd, pieces, count);
#endif
}

int64_t Platform_writePartsAt(int32_t fd, const PlatformWritePart* parts, int32_t partCount, int64_t offset) {
#if defined(_WIN32)
    if (Platform_seekDescriptor(fd, offset, 0) != offset) return -1;
    return Platform_writeParts(fd, parts, partCount);
#else
    struct iovec pieces[PLATFORM_MAX_WRITE_PARTS];
    const int count = gatherParts(parts, partCount, pieces);
    if (count == 0) return 0;
    if (count == 1) return ::pwrite(fd, pieces[0].iov_base, pieces[0].iov_len, static_cast<off_t>(offset));
    return ::pwritev(fd, pieces, count, static_cast<off_t>(offset));
#endif
}

int64_t Platform_readAt(int32_t fd, void* data, int32_t count, int64_t offset) {
#if defined(_WIN32)
    if (Platform_seekDescriptor(fd, offset, 0) != offset) return -1;
    return Platform_readDescriptor(fd, data, count);
#else
    return ::pread(fd, data, static_cast<size_t>(count), static_cast<off_t>(offset));
#endif
}

void Platform_startWriteOut(int32_t fd, int64_t offset, int64_t count) {
#if defined(SYNC_FILE_RANGE_WRITE)
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)count;
#endif
}

bool Platform_syncData(int32_t fd) {
#if defined(_WIN32)
    return _commit(fd) == 0;
#elif defined(__APPLE__)
    return ::fsync(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

bool Platform_truncateDescriptor(int32_t fd, int64_t length) {
#if defined(_WIN32)
    return _chsize_s(fd, static_cast<__int64>(length)) == 0;
#else
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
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
