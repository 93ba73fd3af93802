// Low-level file descriptors: open for writing in binary mode, unbuffered
// writes, 64-bit seeks. One layer so the same code serves Linux and Windows.
#ifndef ZENTAP_PLATFORM_FILE_DESCRIPTOR_H
#define ZENTAP_PLATFORM_FILE_DESCRIPTOR_H

#include <cstdint>

// Opens write-only, created if absent, truncated, binary, owner read/write.
// Returns the descriptor, or -1.
int32_t Platform_openForWriting(const char* path);
// Writes count bytes; returns the number written (negative on error).
int64_t Platform_writeDescriptor(int32_t fd, const void* data, int32_t count);
// Moves the position (whence 0, 1, 2); returns the new position or -1.
int64_t Platform_seekDescriptor(int32_t fd, int64_t offset, int32_t whence);
// Closes the descriptor.
void Platform_closeDescriptor(int32_t fd);

#endif
