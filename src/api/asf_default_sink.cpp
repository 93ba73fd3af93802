#include "api/asf_default_sink.h"

#include "api/file_record.h"

namespace {

FileOutput* outputOf(void* userPointer) {
    FileRecordHead* head = static_cast<FileRecordHead*>(userPointer);
    return head != nullptr && FileOutput_isOpen(&head->output) ? &head->output : nullptr;
}

}  // namespace

const SinkOffers ASF_DEFAULT_SINK_OFFERS = {outputOf};

int32_t AsfFileRecord_defaultSink(void* userPointer, uint32_t /*userValue*/, void* buffer, int32_t length,
                                  uint32_t op) {
    FileRecordHead* head = static_cast<FileRecordHead*>(userPointer);
    if (head == nullptr) return -1;
    FileOutput* out = &head->output;
    switch (op) {
        case SINK_OPEN:
            return FileOutput_open(out, head->fileName, true, 0666, true);
        case SINK_WRITE:
            if (buffer == nullptr || length <= 0) return 0;
            return FileOutput_put(out, buffer, static_cast<size_t>(length));
        case SINK_SEEK: {
            if (buffer == nullptr) return 0;
            // What is held belongs before the seek. Bytes that could not be
            // written fail the seek: the recorder then leaves the file as
            // an interrupted recording instead of finalising a file that
            // misses them.
            const SeekRequest* request = static_cast<const SeekRequest*>(buffer);
            return FileOutput_seek(out, request->offset, request->whence, nullptr);
        }
        case SINK_CLOSE:
            return FileOutput_close(out);
        default:
            return 0;
    }
}

void AsfFileRecord_releaseDefaultSink(void* userPointer) {
    FileRecordHead* head = static_cast<FileRecordHead*>(userPointer);
    if (head != nullptr) FileOutput_release(&head->output);
}
