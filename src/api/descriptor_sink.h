// File output of the avi record type's default sink: a low-level descriptor,
// a 512-byte name and a gather buffer. The avi recorder holds one of these
// right after its muxing context and forwards its default sink calls here.
#ifndef ZENTAP_API_DESCRIPTOR_SINK_H
#define ZENTAP_API_DESCRIPTOR_SINK_H

#include <cstdint>

enum { AVI_FILE_NAME_SIZE = 512 };

// Bytes gathered before they are handed to the descriptor in one write. The
// writes also end on multiples of this size in the file: the kernel's page
// cache takes large writes at aligned offsets much faster than other ones.
enum { DESCRIPTOR_GATHER_SIZE = 256 * 1024 };

struct DescriptorFile {
    int32_t fileDescriptor;               // -1 while closed; 0 also counts as closed
    char fileName[AVI_FILE_NAME_SIZE];    // NUL-terminated
    uint8_t* gather;                      // DESCRIPTOR_GATHER_SIZE bytes while open; null: writes go straight through
    int32_t gathered;                     // bytes in `gather` not yet written
    int32_t gatherEnd;                    // `gathered` at which the buffer goes out: the next multiple of
                                          // DESCRIPTOR_GATHER_SIZE in the file; 0 counts as the whole buffer
    int32_t deferredError;                // a failed write of gathered bytes not yet reported, or 0
};

// The descriptor itself, unbuffered. SINK_OPEN: 0, or -1 when the file
// cannot be opened. SINK_WRITE: 0, or -1001 for a short write. SINK_SEEK: 0,
// with the low 32 bits of the new position in the request's `position`.
// SINK_CLOSE and others: 0.
int32_t DescriptorSink_call(DescriptorFile* file, void* buffer, int32_t length, uint32_t op);

// The same ops with the writes gathered: bytes are kept until
// DESCRIPTOR_GATHER_SIZE of them make one write of the descriptor, and
// written out before every seek and at close, so the file ends up with the
// same bytes as through DescriptorSink_call. A failed write is reported,
// as -1001, by the call that made it when that is a SINK_WRITE, otherwise
// (a seek's write) by the next SINK_WRITE, or by SINK_CLOSE. SINK_CLOSE
// also reports a failure of its own final write; else 0.
int32_t DescriptorSink_callGathered(DescriptorFile* file, void* buffer, int32_t length, uint32_t op);

// Writes out what is gathered, closes a file still open and releases the
// gather buffer; for a recorder that goes without a SINK_CLOSE.
void DescriptorSink_release(DescriptorFile* file);

// Stores the name used at the next open: 0, or -1 for a null name or one of
// 512 characters or more (the old name stays).
int32_t DescriptorSink_setFileName(DescriptorFile* file, const char* fileName);

#endif
