// Checks of the AVI writer that cannot fail in a correct program: a stream of
// a media type the writer does not know, or a fixed structure whose written
// length differs from its stated size. Either prints "Abort at FILE:LINE" on
// standard error and aborts.
#ifndef ZENTAP_AVI_WRITER_AVI_WRITE_CHECK_H
#define ZENTAP_AVI_WRITER_AVI_WRITE_CHECK_H

#include <cstdint>

#include "avi/byte_writer.h"

[[noreturn]] void AviWrite_failCheck(const char* file, int line);

#define AVI_ABORT() AviWrite_failCheck(__FILE__, __LINE__)

// The bytes written since `start` must number exactly `expected`.
#define AVI_CHECK_WRITTEN(writer, start, expected)                                  \
    do {                                                                            \
        if (ByteWriter_tell(writer) - (start) != static_cast<int64_t>(expected)) {   \
            AviWrite_failCheck(__FILE__, __LINE__);                                 \
        }                                                                           \
    } while (0)

#endif
