// The qrf file sink: a file output (platform/file_output.h) opened for
// reading and writing on the recorder's file name. Its buffer turns runs of
// small blocks into large writes that end on QRF_FILE_BLOCK_SIZE boundaries
// in the file; a block that reaches such a boundary goes out from where it
// is, together with the bytes waiting before it, and is not copied. Before
// a seek and at close everything goes out. A write that fails is reported
// by the call that made it.
#include "platform/file_output.h"
#include "qrf/qrf_recorder.h"

static_assert(static_cast<int>(QRF_FILE_BLOCK_SIZE) == static_cast<int>(FILE_OUTPUT_BLOCK_SIZE),
              "the qrf file is written in the output's blocks");
static_assert(static_cast<int>(QRF_STAGING_SIZE) <= static_cast<int>(FILE_OUTPUT_BUFFER_SIZE),
              "a read-back chunk fits the output's buffer");

int32_t QrfFileRecord_fileSink(void* userPointer, uint32_t /*userValue*/, void* buffer, int32_t length,
                               uint32_t op) {
    QrfRecorder* recorder = static_cast<QrfRecorder*>(userPointer);
    if (recorder == nullptr) return op == SINK_OPEN ? -1 : 0;
    FileOutput* out = &recorder->head.output;
    const size_t count = (buffer != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
    switch (op) {
        case SINK_OPEN:
            // The buffer is taken before the file is opened: without it no
            // file is created, and an existing one is not cut.
            if (!FileOutput_takeBuffer(out)) return -1;
            if (FileOutput_open(out, recorder->head.fileName, true, 0666, true) != 0) return -1;
            // The provisional header goes in at once: a file cut at any time
            // after the start says what it is.
            return FileOutput_put(out, buffer, count) == 0 && FileOutput_writeHeld(out, 0) == 0 ? 0 : SINK_ERR_WRITE;

        case SINK_WRITE:
            return FileOutput_put(out, buffer, count) == 0 ? 0 : SINK_ERR_WRITE;

        case SINK_SEEK: {
            if (!FileOutput_isOpen(out)) return 0;
            if (buffer == nullptr) return FileOutput_writeHeld(out, 0) == 0 ? 0 : SINK_ERR_WRITE;
            const SeekRequest* request = static_cast<const SeekRequest*>(buffer);
            return FileOutput_seek(out, request->offset, request->whence, nullptr);
        }

        case SINK_CLOSE: {
            if (!FileOutput_isOpen(out)) return 0;
            // The final header goes in after everything before it. A write
            // that fails leaves the file open: stop tries once more.
            if (FileOutput_put(out, buffer, count) != 0 || FileOutput_writeHeld(out, 0) != 0) return SINK_ERR_WRITE;
            return FileOutput_close(out) == 0 ? 0 : SINK_ERR_WRITE;
        }

        default:
            return 0;
    }
}

uint32_t QrfFileSink_pending(const QrfRecorder* recorder) { return FileOutput_pending(&recorder->head.output); }

bool QrfFileSink_readBack(QrfRecorder* recorder, uint32_t offset, uint8_t* to, uint32_t count) {
    return FileOutput_readAt(&recorder->head.output, offset, to, count);
}

bool QrfFileSink_rewind(QrfRecorder* recorder, uint32_t offset) {
    // What the failed write left past `offset` goes too. The records that
    // follow reach the file in whole blocks, not record by record: were the
    // old bytes kept, a process that dies before stop would leave a record
    // whose start is new and whose end is old, and it would read as whole.
    // Where the file cannot be cut, stop cuts it once more.
    return FileOutput_rewind(&recorder->head.output, offset);
}

bool QrfFileSink_truncate(QrfRecorder* recorder, uint32_t length) {
    return FileOutput_truncate(&recorder->head.output, length) == 0;
}

uint8_t* QrfFileSink_scratch(QrfRecorder* recorder) { return recorder->head.output.buffer; }

int64_t QrfFileSink_inFile(const QrfRecorder* recorder) { return recorder->head.output.solidEnd; }
