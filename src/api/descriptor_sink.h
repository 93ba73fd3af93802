// File output of the avi record type's default sink: an unbuffered low-level
// descriptor and a 512-byte name. The avi recorder holds one of these right
// after its muxing context and forwards its default sink calls here.
#ifndef ZENTAP_API_DESCRIPTOR_SINK_H
#define ZENTAP_API_DESCRIPTOR_SINK_H

#include <cstdint>

enum { AVI_FILE_NAME_SIZE = 512 };

struct DescriptorFile {
    int32_t fileDescriptor;               // -1 while closed; 0 also counts as closed
    char fileName[AVI_FILE_NAME_SIZE];    // NUL-terminated
};

// SINK_OPEN: 0, or -1 when the file cannot be opened. SINK_WRITE: 0, or -1001
// for a short write. SINK_SEEK: 0, with the low 32 bits of the new position in
// the request's `position`. SINK_CLOSE and others: 0.
int32_t DescriptorSink_call(DescriptorFile* file, void* buffer, int32_t length, uint32_t op);

// Stores the name used at the next open: 0, or -1 for a null name or one of
// 512 characters or more (the old name stays).
int32_t DescriptorSink_setFileName(DescriptorFile* file, const char* fileName);

#endif
