// Low-level file descriptors: open for writing in binary mode, unbuffered
// writes, 64-bit seeks. One layer so the same code serves Linux and Windows.
#ifndef ZENTAP_PLATFORM_FILE_DESCRIPTOR_H
#define ZENTAP_PLATFORM_FILE_DESCRIPTOR_H

#include <cstdint>

// Opens write-only, created if absent, truncated, binary, owner read/write.
// Returns the descriptor, or -1. An existing file is replaced as
// Platform_openReplacing describes.
int32_t Platform_openForWriting(const char* path);

// Opens `path` for writing (and reading when `readWrite`) as an empty file,
// binary. A missing file is created with `newFileMode` (less the umask).
//
// An existing file is replaced by a new one instead of being truncated where
// that keeps every visible property of a truncating open: a regular file
// with a single link, owned by the caller and writable by it. On ext4,
// closing a file that was truncated to nothing makes the kernel write out
// everything written to it since, so a truncating open would stall the
// close of a long recording; a new file has no such cost. The new file gets
// the old one's permission bits, and its group when the caller may set it.
// Anything else (a symbolic link, a device, a file with other links or of
// another owner, a directory the caller cannot write to) is opened and
// truncated in place, as before. Returns the descriptor, or -1.
int32_t Platform_openReplacing(const char* path, bool readWrite, int32_t newFileMode);

// Writes count bytes; returns the number written (negative on error).
int64_t Platform_writeDescriptor(int32_t fd, const void* data, int32_t count);
// Reads up to count bytes at the position; returns the number read (0 at the
// end, negative on error).
int64_t Platform_readDescriptor(int32_t fd, void* data, int32_t count);
// One piece of a gathered write.
struct PlatformWritePart {
    const void* data;
    int32_t count;
};
enum { PLATFORM_MAX_WRITE_PARTS = 4 };

// Writes the parts one after the other, with one system call where there is
// one for it (a write per part otherwise); returns the number of bytes
// written in all, or a negative value when nothing could be written. At
// most PLATFORM_MAX_WRITE_PARTS parts.
int64_t Platform_writeParts(int32_t fd, const PlatformWritePart* parts, int32_t partCount);
// Writes the parts one after the other at file offset `offset`, leaving the
// descriptor's position alone where the system has positioned writes;
// returns the bytes written in all, or a negative value when nothing could
// be written. At most PLATFORM_MAX_WRITE_PARTS parts.
int64_t Platform_writePartsAt(int32_t fd, const PlatformWritePart* parts, int32_t partCount, int64_t offset);
// Reads up to count bytes at file offset `offset`; the number read (0 at
// the end, negative on error).
int64_t Platform_readAt(int32_t fd, void* data, int32_t count, int64_t offset);
// Starts the write-out to the disk of the file's bytes in [offset, offset +
// count) without waiting for it, where the system can (else nothing).
void Platform_startWriteOut(int32_t fd, int64_t offset, int64_t count);
// Makes the file's data durable (fdatasync); true when done.
bool Platform_syncData(int32_t fd);
// Cuts or extends the file to `length` bytes; true when done.
bool Platform_truncateDescriptor(int32_t fd, int64_t length);
// Moves the position (whence 0, 1, 2); returns the new position or -1.
int64_t Platform_seekDescriptor(int32_t fd, int64_t offset, int32_t whence);
// Closes the descriptor.
void Platform_closeDescriptor(int32_t fd);

#endif
