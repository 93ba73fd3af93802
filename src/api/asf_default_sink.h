// Default sink of the asf record type: a file output (platform/file_output.h)
// on the file named by the recorder's file-name field. Its user pointer is
// the recorder, which begins with a FileRecordHead.
#ifndef ZENTAP_API_ASF_DEFAULT_SINK_H
#define ZENTAP_API_ASF_DEFAULT_SINK_H

#include <cstdint>

#include "api/sink.h"
#include "platform/file_output.h"

// Its buffer: about 22 12000-byte packets per system write, each write a
// whole block at a multiple of its size in the file, and room behind it for
// the rest of the packet that crosses the block's end: a packet the
// recorder assembles in the buffer is whole there.
enum { ASF_STREAM_BUFFER_SIZE = FILE_OUTPUT_BLOCK_SIZE, ASF_STREAM_SPARE_SIZE = FILE_OUTPUT_SPARE_SIZE };

// SINK_OPEN: 0, or -1 when the file cannot be opened (later ops then do
// nothing). SINK_WRITE: 0, or -1001 when not every byte went in. SINK_SEEK:
// 0; -1001 when the bytes held before it could not be written, -1004 when
// the position cannot be taken. SINK_CLOSE: 0, or -1001 when the last held
// bytes could not be written (or an earlier failure). Others: 0. After a
// failure every write and seek fails with it.
int32_t AsfFileRecord_defaultSink(void* userPointer, uint32_t userValue, void* buffer, int32_t length,
                                  uint32_t op);

// What the default sink offers its recorder: its file output.
extern const SinkOffers ASF_DEFAULT_SINK_OFFERS;

// Closes a file the sink still holds (a recording that got no SINK_CLOSE)
// and releases its buffer; called when the recorder goes.
void AsfFileRecord_releaseDefaultSink(void* userPointer);

#endif
