/*
 * Turns sink ops into calls on the file output held in a DescriptorFile. Both entry points share
 * one dispatcher and differ only in the flag it passes to FileOutput_open, so gathering is chosen
 * at SINK_OPEN. The name must be stored before that op, which reads it from the same struct.
 */
#include "api/descriptor_sink.h"

#include <cstring>

namespace {

int32_t callOn(DescriptorFile* file, void* buffer, int32_t length, uint32_t op, bool gathered) {
    FileOutput* out = &file->output;
    switch (op) {
        case SINK_OPEN:
            if (file->fileName[0] == '\0') {
                FileOutput_adopt(out, -1, false);
                return -1;
            }
            return FileOutput_open(out, file->fileName, false, 0600, gathered);
        case SINK_WRITE:
            if (buffer == nullptr || length <= 0) return 0;
            return FileOutput_put(out, buffer, static_cast<size_t>(length));
        case SINK_SEEK: {
            // With no open output a seek returns 0 and leaves the request's position untouched.
            if (buffer == nullptr || !FileOutput_isOpen(out)) return 0;
            SeekRequest* request = static_cast<SeekRequest*>(buffer);
            int64_t position = 0;
            const int32_t result = FileOutput_seek(out, request->offset, request->whence, &position);
            // The casts keep the low 32 bits, so position 4294967301 is stored as 5.
            if (result == 0) request->position = static_cast<int32_t>(static_cast<uint32_t>(position));
            return result;
        }
        case SINK_CLOSE:
            return FileOutput_close(out);
        default:
            return 0;
    }
}

}  // namespace

int32_t DescriptorSink_call(DescriptorFile* file, void* buffer, int32_t length, uint32_t op) {
    return callOn(file, buffer, length, op, false);
}

int32_t DescriptorSink_callGathered(DescriptorFile* file, void* buffer, int32_t length, uint32_t op) {
    return callOn(file, buffer, length, op, true);
}

void DescriptorSink_release(DescriptorFile* file) { FileOutput_release(&file->output); }

int32_t DescriptorSink_setFileName(DescriptorFile* file, const char* fileName) {
    if (fileName == nullptr) return -1;
    const size_t length = std::strlen(fileName);
    if (length + 1 > AVI_FILE_NAME_SIZE) return -1;
    // Wipes the tail that a longer earlier name would leave behind the new NUL.
    std::memset(file->fileName, 0, sizeof file->fileName);
    std::memcpy(file->fileName, fileName, length + 1);
    return 0;
}
