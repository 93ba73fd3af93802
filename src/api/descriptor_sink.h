// File output of the avi record type's default sink: a file output
// (platform/file_output.h) and a 512-byte name. The avi recorder holds one
// of these right after its muxing context and forwards its default sink
// calls here.
#ifndef ZENTAP_API_DESCRIPTOR_SINK_H
#define ZENTAP_API_DESCRIPTOR_SINK_H

#include <cstdint>

#include "api/sink.h"
#include "platform/file_output.h"

enum { AVI_FILE_NAME_SIZE = 512 };

// Bytes gathered before they go to the file in one write, which ends on a
// multiple of this size in the file.
enum { DESCRIPTOR_GATHER_SIZE = FILE_OUTPUT_BLOCK_SIZE };

struct DescriptorFile {
    FileOutput output;                  // closed (all zero) until the first open
    char fileName[AVI_FILE_NAME_SIZE];  // NUL-terminated
};

// The file unbuffered: every write goes to the system as it comes.
// SINK_OPEN: 0, or -1 when the file cannot be opened (created 0600).
// SINK_WRITE: 0, or -1001 when not every byte went in. SINK_SEEK: 0 with
// the low 32 bits of the new position in the request's `position`, or
// -1004 for a position before the start. SINK_CLOSE and others: 0, or the
// failure that lost the output. After a failure every write and seek fails
// with it.
int32_t DescriptorSink_call(DescriptorFile* file, void* buffer, int32_t length, uint32_t op);

// The same ops with the writes gathered into DESCRIPTOR_GATHER_SIZE blocks
// (written out before every seek and at close, so the file ends up with the
// same bytes as through DescriptorSink_call). A failed write is reported by
// the call that made it: a SINK_WRITE, a SINK_SEEK (-1001: the held bytes
// did not go in) or SINK_CLOSE.
int32_t DescriptorSink_callGathered(DescriptorFile* file, void* buffer, int32_t length, uint32_t op);

// Writes out what is gathered, closes a file still open and releases the
// gather buffer; for a recorder that goes without a SINK_CLOSE.
void DescriptorSink_release(DescriptorFile* file);

// Stores the name used at the next open: 0, or -1 for a null name or one of
// 512 characters or more (the old name stays).
int32_t DescriptorSink_setFileName(DescriptorFile* file, const char* fileName);

#endif
