#include "api/descriptor_sink.h"

#include <cstring>

#include "api/sink.h"
#include "platform/file_descriptor.h"

int32_t DescriptorSink_call(DescriptorFile* file, void* buffer, int32_t length, uint32_t op) {
    switch (op) {
        case SINK_OPEN:
            if (file->fileDescriptor > 0) Platform_closeDescriptor(file->fileDescriptor);
            file->fileDescriptor = file->fileName[0] != '\0' ? Platform_openForWriting(file->fileName) : -1;
            return file->fileDescriptor > 0 ? 0 : -1;
        case SINK_WRITE:
            if (file->fileDescriptor > 0 && buffer != nullptr && length > 0) {
                if (Platform_writeDescriptor(file->fileDescriptor, buffer, length) < length) return SINK_ERR_WRITE;
            }
            return 0;
        case SINK_SEEK:
            if (file->fileDescriptor > 0 && buffer != nullptr) {
                SeekRequest* request = static_cast<SeekRequest*>(buffer);
                const int64_t position =
                    Platform_seekDescriptor(file->fileDescriptor, static_cast<int64_t>(request->offset), request->whence);
                request->position = static_cast<int32_t>(static_cast<uint32_t>(position));
            }
            return 0;
        case SINK_CLOSE:
            if (file->fileDescriptor > 0) {
                Platform_closeDescriptor(file->fileDescriptor);
                file->fileDescriptor = -1;
            }
            return 0;
        default:
            return 0;
    }
}

int32_t DescriptorSink_setFileName(DescriptorFile* file, const char* fileName) {
    if (fileName == nullptr) return -1;
    const size_t length = std::strlen(fileName);
    if (length + 1 > AVI_FILE_NAME_SIZE) return -1;
    std::memset(file->fileName, 0, sizeof file->fileName);
    std::memcpy(file->fileName, fileName, length + 1);
    return 0;
}
