/*
 * Resizes the file through the stream's descriptor, beneath the C library's buffering.
 */
#include "platform/stream_file.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/types.h>
#include <unistd.h>
#endif

bool Platform_truncateStream(std::FILE* file, uint64_t length) {
    // Bytes still buffered would otherwise be written after the cut and could lengthen the file
    // again.
    if (file == nullptr || length > static_cast<uint64_t>(INT64_MAX) || std::fflush(file) != 0) return false;
#if defined(_WIN32)
    return _chsize_s(_fileno(file), static_cast<__int64>(length)) == 0;
#else
    return ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
#endif
}
