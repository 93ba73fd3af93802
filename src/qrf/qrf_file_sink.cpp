// The qrf file sink: a stream file opened "w+b" for the recorder's file name
// and a 64 KiB staging buffer that turns runs of small blocks into large
// file writes. A block that does not fit with room to spare goes to the file
// directly after the staged bytes, so it is never copied.
#include <algorithm>
#include <cstdio>

#include "platform/fault_injection.h"
#include "platform/stream_file.h"
#include "qrf/qrf_recorder.h"

namespace {

bool writeAll(std::FILE* file, const void* bytes, size_t count) {
    if (count == 0) return true;
    switch (Platform_fileCallFault(PLATFORM_FILE_WRITE)) {
        case PLATFORM_FILE_FAILS: return false;
        case PLATFORM_FILE_WRITES_SHORT: std::fwrite(bytes, 1, count / 2, file); return false;
        default: return std::fwrite(bytes, 1, count, file) == count;
    }
}

bool writeStaged(QrfRecorder* recorder) {
    return writeAll(recorder->head.file, recorder->staging, recorder->stagingCount);
}

void closeFile(QrfRecorder* recorder) {
    std::fclose(recorder->head.file);
    recorder->head.file = nullptr;
}

}  // namespace

int32_t QrfFileRecord_fileSink(void* userPointer, uint32_t /*userValue*/, void* buffer, int32_t length,
                               uint32_t op) {
    QrfRecorder* recorder = static_cast<QrfRecorder*>(userPointer);
    if (recorder == nullptr) return op == SINK_OPEN ? -1 : 0;
    const size_t count = (buffer != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
    switch (op) {
        case SINK_OPEN:
            if (recorder->head.file != nullptr) closeFile(recorder);
            recorder->stagingCount = 0;
            recorder->head.file = Platform_fileCallFault(PLATFORM_FILE_OPEN) == PLATFORM_FILE_OK
                                      ? FileRecord_openStream(recorder->head.fileName)
                                      : nullptr;
            if (recorder->head.file == nullptr) return -1;
            // The staging buffer does the buffering; stream writes go to the
            // system at once, so a short write is seen by the call that made it.
            std::setvbuf(recorder->head.file, nullptr, _IONBF, 0);
            if (!writeAll(recorder->head.file, buffer, count)) return SINK_ERR_WRITE;
            return 0;

        case SINK_WRITE: {
            if (recorder->head.file == nullptr) return 0;
            if (static_cast<uint64_t>(recorder->stagingCount) + count < QRF_STAGING_SIZE) {
                std::copy(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count,
                          recorder->staging + recorder->stagingCount);
                recorder->stagingCount += static_cast<uint32_t>(count);
                return 0;
            }
            // The staged bytes are handed to the file whether or not the write
            // succeeds; after a short one the new bytes are not written, so
            // the file holds no record behind a gap.
            const bool stagedWritten = writeStaged(recorder);
            recorder->stagingCount = 0;
            if (!stagedWritten) return SINK_ERR_WRITE;
            if (!writeAll(recorder->head.file, buffer, count)) return SINK_ERR_WRITE;
            return 0;
        }

        case SINK_SEEK: {
            if (recorder->head.file == nullptr) return 0;
            if (recorder->stagingCount != 0) {
                if (!writeStaged(recorder)) return SINK_ERR_WRITE;
                recorder->stagingCount = 0;
            }
            if (buffer != nullptr) {
                const SeekRequest* request = static_cast<const SeekRequest*>(buffer);
                if (Platform_fileCallFault(PLATFORM_FILE_SEEK) != PLATFORM_FILE_OK ||
                    std::fseek(recorder->head.file, request->offset, request->whence) != 0) {
                    return ZENTAP_ERR_SINK_SEEK;
                }
            }
            return 0;
        }

        case SINK_CLOSE:
            if (recorder->head.file == nullptr) return 0;
            if (Platform_fileCallFault(PLATFORM_FILE_CLOSE) != PLATFORM_FILE_OK) return SINK_ERR_WRITE;
            if (recorder->stagingCount != 0) {
                if (!writeStaged(recorder) || std::fflush(recorder->head.file) != 0) return SINK_ERR_WRITE;
                recorder->stagingCount = 0;
            }
            if (!writeAll(recorder->head.file, buffer, count)) return SINK_ERR_WRITE;
            closeFile(recorder);
            return 0;

        default:
            return 0;
    }
}

bool QrfFileSink_rewind(QrfRecorder* recorder, uint32_t offset) {
    recorder->stagingCount = 0;
    return recorder->head.file != nullptr && Platform_seekStream(recorder->head.file, offset);
}

bool QrfFileSink_truncate(QrfRecorder* recorder, uint32_t length) {
    return recorder->head.file != nullptr && Platform_truncateStream(recorder->head.file, length);
}
