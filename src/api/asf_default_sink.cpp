#include "api/asf_default_sink.h"

#include "api/file_record.h"
#include "api/sink.h"

namespace {
// Stream buffer of the file: several 12000-byte packets per system write.
constexpr size_t kStreamBufferSize = 64 * 1024;
}

int32_t AsfFileRecord_defaultSink(void* userPointer, uint32_t /*userValue*/, void* buffer, int32_t length,
                                  uint32_t op) {
    FileRecordHead* head = static_cast<FileRecordHead*>(userPointer);
    if (head == nullptr) return -1;
    switch (op) {
        case SINK_OPEN:
            if (head->file != nullptr) {
                std::fclose(head->file);
                head->file = nullptr;
            }
            head->file = FileRecord_openStream(head->fileName);
            if (head->file == nullptr) return -1;
            std::setvbuf(head->file, nullptr, _IOFBF, kStreamBufferSize);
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
            if (head->file != nullptr) {
                std::fclose(head->file);
                head->file = nullptr;
            }
            return 0;
        default:
            return 0;
    }
}
