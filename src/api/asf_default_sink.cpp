#include "api/asf_default_sink.h"

#include "api/file_record.h"
#include "api/sink.h"
#include "platform/block_cache.h"

namespace {

// The stream's buffer is the sink's own: given a null buffer, the C library
// may keep a buffer of its own choosing (one file-system block) whatever
// size it is asked for.
constexpr size_t kStreamBufferSize = ASF_STREAM_BUFFER_SIZE;

void closeFile(FileRecordHead* head) {
    if (head->file != nullptr) {
        std::fclose(head->file);  // writes the buffer out before it is released
        head->file = nullptr;
    }
    BlockCache_giveBack(head->streamBuffer, kStreamBufferSize);
    head->streamBuffer = nullptr;
}

}  // namespace

int32_t AsfFileRecord_defaultSink(void* userPointer, uint32_t /*userValue*/, void* buffer, int32_t length,
                                  uint32_t op) {
    FileRecordHead* head = static_cast<FileRecordHead*>(userPointer);
    if (head == nullptr) return -1;
    switch (op) {
        case SINK_OPEN:
            closeFile(head);
            head->file = FileRecord_openStream(head->fileName);
            if (head->file == nullptr) return -1;
            // Without memory for it the stream keeps the library's buffer.
            head->streamBuffer = static_cast<char*>(BlockCache_take(kStreamBufferSize));
            if (head->streamBuffer != nullptr &&
                std::setvbuf(head->file, head->streamBuffer, _IOFBF, kStreamBufferSize) != 0) {
                BlockCache_giveBack(head->streamBuffer, kStreamBufferSize);
                head->streamBuffer = nullptr;
            }
            return 0;
        case SINK_WRITE:
            if (head->file == nullptr || buffer == nullptr || length <= 0) return 0;
            if (std::fwrite(buffer, 1, static_cast<size_t>(length), head->file) != static_cast<size_t>(length)) {
                return SINK_ERR_WRITE;
            }
            return 0;
        case SINK_SEEK: {
            if (head->file == nullptr || buffer == nullptr) return 0;
            const SeekRequest* request = static_cast<const SeekRequest*>(buffer);
            std::fseek(head->file, request->offset, request->whence);
            return 0;
        }
        case SINK_CLOSE:
            closeFile(head);
            return 0;
        default:
            return 0;
    }
}

void AsfFileRecord_releaseDefaultSink(void* userPointer) {
    FileRecordHead* head = static_cast<FileRecordHead*>(userPointer);
    if (head != nullptr) closeFile(head);
}
