// Default sink of the asf record type: a stream file named by the recorder's
// file-name field, with a buffer of the sink's own. Its user pointer is the
// recorder, which begins with a FileRecordHead.
#ifndef ZENTAP_API_ASF_DEFAULT_SINK_H
#define ZENTAP_API_ASF_DEFAULT_SINK_H

#include <cstdint>

// Buffer of the sink's stream: about 22 12000-byte packets per system
// write, each write a whole buffer at a multiple of its size in the file,
// which the kernel's page cache takes much faster than smaller or unaligned
// writes (128 KiB writes cost it about a tenth more than 256 KiB ones).
enum { ASF_STREAM_BUFFER_SIZE = 256 * 1024 };
// Room behind that for the rest of the packet that crosses the write's end:
// a packet the recorder assembles in the buffer is whole there.
enum { ASF_STREAM_SPARE_SIZE = 64 * 1024 };

// SINK_OPEN: 0, or -1 when the file cannot be opened (later ops then do
// nothing). SINK_WRITE: 0, or -1001 when fewer bytes were taken. SINK_SEEK:
// 0, or -1001 when the bytes held before it could not be written. Others: 0.
int32_t AsfFileRecord_defaultSink(void* userPointer, uint32_t userValue, void* buffer, int32_t length,
                                  uint32_t op);

// Where the recorder may assemble its next packet of `length` bytes in the
// sink's own buffer, to hand it over with a SINK_WRITE of that very place
// (which then copies nothing); null when the sink has no file or no buffer
// of its own. Valid until the next op.
uint8_t* AsfFileRecord_defaultSinkSpace(void* userPointer, uint32_t length);

// Closes a file the sink still holds (a recording that got no SINK_CLOSE)
// and releases its buffer; called when the recorder goes.
void AsfFileRecord_releaseDefaultSink(void* userPointer);

#endif
