// Stream files beyond what the C library offers portably: 64-bit absolute
// seeks (a qrf file reaches 4 GiB, past a 32-bit long) and cutting a file
// back to a length.
#ifndef ZENTAP_PLATFORM_STREAM_FILE_H
#define ZENTAP_PLATFORM_STREAM_FILE_H

#include <cstdint>
#include <cstdio>

// Moves the position to `offset` from the beginning. True when done.
bool Platform_seekStream(std::FILE* file, uint64_t offset);
// Writes out the stream's buffer and cuts the file to `length` bytes; the
// position is left unchanged. True when done.
bool Platform_truncateStream(std::FILE* file, uint64_t length);

#endif
