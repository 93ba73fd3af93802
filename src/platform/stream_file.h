// Cutting a stream file back to a length, which the C library cannot do.
#ifndef ZENTAP_PLATFORM_STREAM_FILE_H
#define ZENTAP_PLATFORM_STREAM_FILE_H

#include <cstdint>
#include <cstdio>

// Writes out the stream's buffer and cuts the file to `length` bytes; the
// position is left unchanged. True when done.
bool Platform_truncateStream(std::FILE* file, uint64_t length);

#endif
