#include "api/descriptor_sink.h"

#include <cstring>

#include "api/sink.h"
#include "platform/file_descriptor.h"
#include "platform/block_cache.h"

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

namespace {

bool isOpen(const DescriptorFile* file) { return file->fileDescriptor > 0; }

// One write of the descriptor; false when it took fewer bytes.
bool writeThrough(DescriptorFile* file, const uint8_t* bytes, int32_t count) {
    return Platform_writeDescriptor(file->fileDescriptor, bytes, count) >= count;
}

// Hands the gathered bytes to the descriptor. They count as written either
// way, as an unbuffered write that failed would; false on a short write.
bool writeGathered(DescriptorFile* file) {
    if (file->gathered == 0) return true;
    const int32_t count = file->gathered;
    file->gathered = 0;
    return writeThrough(file, file->gather, count);
}

// The deferred failure, taken, or 0.
int32_t takeDeferred(DescriptorFile* file) {
    const int32_t error = file->deferredError;
    file->deferredError = 0;
    return error;
}

// Writes out, closes and frees; -1001 when a write failed on the way.
int32_t closeGathered(DescriptorFile* file) {
    int32_t result = 0;
    if (isOpen(file)) {
        if (!writeGathered(file)) result = SINK_ERR_WRITE;
        if (takeDeferred(file) < 0) result = SINK_ERR_WRITE;
        DescriptorSink_call(file, nullptr, 0, SINK_CLOSE);
    }
    BlockCache_giveBack(file->gather, DESCRIPTOR_GATHER_SIZE);
    file->gather = nullptr;
    file->gathered = 0;
    file->gatherEnd = 0;
    file->deferredError = 0;
    return result;
}

// Where the buffer goes out, for gathered bytes that start at file position
// `position`: at the next multiple of the buffer size.
int32_t gatherEndAt(int64_t position) {
    const int32_t past = position > 0 ? static_cast<int32_t>(position % DESCRIPTOR_GATHER_SIZE) : 0;
    return DESCRIPTOR_GATHER_SIZE - past;
}

int32_t writeGatheredOp(DescriptorFile* file, const uint8_t* bytes, int32_t length) {
    if (!isOpen(file) || bytes == nullptr || length <= 0) return 0;
    if (file->gather == nullptr) return DescriptorSink_call(file, const_cast<uint8_t*>(bytes), length, SINK_WRITE);
    bool ok = true;
    // Fill the buffer up to its end and write it each time it is full; a run
    // that still fills whole buffers after that goes to the descriptor
    // directly. From there on every write is one whole, aligned buffer.
    const int32_t end = file->gatherEnd > 0 ? file->gatherEnd : DESCRIPTOR_GATHER_SIZE;
    const int32_t room = end - file->gathered;
    if (length >= room) {
        std::memcpy(file->gather + file->gathered, bytes, static_cast<size_t>(room));
        file->gathered = end;
        ok = writeGathered(file);
        file->gatherEnd = DESCRIPTOR_GATHER_SIZE;
        bytes += room;
        length -= room;
        if (length >= DESCRIPTOR_GATHER_SIZE) {
            const int32_t direct = length - length % DESCRIPTOR_GATHER_SIZE;
            if (!writeThrough(file, bytes, direct)) ok = false;
            bytes += direct;
            length -= direct;
        }
    }
    std::memcpy(file->gather + file->gathered, bytes, static_cast<size_t>(length));
    file->gathered += length;
    const int32_t deferred = takeDeferred(file);
    return (!ok || deferred < 0) ? SINK_ERR_WRITE : 0;
}

}  // namespace

int32_t DescriptorSink_callGathered(DescriptorFile* file, void* buffer, int32_t length, uint32_t op) {
    switch (op) {
        case SINK_OPEN: {
            closeGathered(file);
            const int32_t result = DescriptorSink_call(file, buffer, length, SINK_OPEN);
            // Without memory for the buffer every write goes straight through.
            if (result == 0) file->gather = static_cast<uint8_t*>(BlockCache_take(DESCRIPTOR_GATHER_SIZE));
            return result;
        }
        case SINK_WRITE:
            return writeGatheredOp(file, static_cast<const uint8_t*>(buffer), length);
        case SINK_SEEK: {
            if (!isOpen(file)) return DescriptorSink_call(file, buffer, length, SINK_SEEK);
            // The file position moves only once the bytes before it are out.
            if (!writeGathered(file) && file->deferredError == 0) file->deferredError = SINK_ERR_WRITE;
            const int32_t result = DescriptorSink_call(file, buffer, length, SINK_SEEK);
            file->gatherEnd = gatherEndAt(Platform_seekDescriptor(file->fileDescriptor, 0, 1));
            return result;
        }
        case SINK_CLOSE:
            return closeGathered(file);
        default:
            return 0;
    }
}

void DescriptorSink_release(DescriptorFile* file) { closeGathered(file); }

int32_t DescriptorSink_setFileName(DescriptorFile* file, const char* fileName) {
    if (fileName == nullptr) return -1;
    const size_t length = std::strlen(fileName);
    if (length + 1 > AVI_FILE_NAME_SIZE) return -1;
    std::memset(file->fileName, 0, sizeof file->fileName);
    std::memcpy(file->fileName, fileName, length + 1);
    return 0;
}
