// The qrf file sink: a stream file opened "w+b" for the recorder's file name
// and a 64 KiB staging buffer that turns runs of small blocks into large
// file writes. A block that does not fit with room to spare goes to the file
// together with the staged bytes, in one system write, so it is never copied.
// Every write and seek goes to the stream's descriptor directly: the stream
// buffers nothing, and a short write is seen by the call that made it.
#include <algorithm>
#include <cstdio>

#include "platform/fault_injection.h"
#include "platform/file_descriptor.h"
#include "platform/stream_file.h"
#include "qrf/qrf_recorder.h"

#if defined(_WIN32)
#include <io.h>
#define fileno _fileno
#endif

namespace {

int32_t descriptorOf(QrfRecorder* recorder) { return static_cast<int32_t>(fileno(recorder->head.file)); }

// A write fault injected by a test: a failing write stores nothing, a short
// one the first half of the bytes. True when the write is to fail.
bool faultInjected(QrfRecorder* recorder, const void* bytes, size_t count) {
    switch (Platform_fileCallFault(PLATFORM_FILE_WRITE)) {
        case PLATFORM_FILE_FAILS: return true;
        case PLATFORM_FILE_WRITES_SHORT:
            Platform_writeDescriptor(descriptorOf(recorder), bytes, static_cast<int32_t>(count / 2));
            return true;
        default: return false;
    }
}

// The system may take fewer bytes than asked (a disk filling up, a signal);
// the rest is written until it is all in or a write fails, which then says
// why (errno: no space left, say).
bool writeRest(QrfRecorder* recorder, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const int64_t wrote = Platform_writeDescriptor(descriptorOf(recorder), bytes, static_cast<int32_t>(count));
        if (wrote <= 0) return false;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
    }
    return true;
}

bool writeAll(QrfRecorder* recorder, const void* bytes, size_t count) {
    if (count == 0) return true;
    if (faultInjected(recorder, bytes, count)) return false;
    return writeRest(recorder, static_cast<const uint8_t*>(bytes), count);
}

bool writeStaged(QrfRecorder* recorder) { return writeAll(recorder, recorder->staging, recorder->stagingCount); }

// The staged bytes and then `count` more; false on a short write.
bool writeStagedAnd(QrfRecorder* recorder, const void* bytes, size_t count) {
    if (recorder->stagingCount == 0) return writeAll(recorder, bytes, count);
    if (faultInjected(recorder, recorder->staging, recorder->stagingCount)) return false;
    const int64_t wrote = Platform_writeTwoDescriptor(descriptorOf(recorder), recorder->staging,
                                                      static_cast<int32_t>(recorder->stagingCount), bytes,
                                                      static_cast<int32_t>(count));
    if (wrote < 0) return false;
    // A partial write: the rest of either part.
    const size_t staged = recorder->stagingCount;
    const size_t done = static_cast<size_t>(wrote);
    if (done < staged && !writeRest(recorder, recorder->staging + done, staged - done)) return false;
    const size_t doneOfNew = done > staged ? done - staged : 0;
    return writeRest(recorder, static_cast<const uint8_t*>(bytes) + doneOfNew, count - doneOfNew);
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
            // The staging buffer does the buffering; the stream gets none.
            std::setvbuf(recorder->head.file, nullptr, _IONBF, 0);
            if (!writeAll(recorder, buffer, count)) return SINK_ERR_WRITE;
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
            // succeeds; the system writes them before the new bytes, so a
            // short write leaves no record behind a gap.
            const bool written = writeStagedAnd(recorder, buffer, count);
            recorder->stagingCount = 0;
            return written ? 0 : SINK_ERR_WRITE;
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
                    Platform_seekDescriptor(descriptorOf(recorder), request->offset, request->whence) < 0) {
                    return ZENTAP_ERR_SINK_SEEK;
                }
            }
            return 0;
        }

        case SINK_CLOSE:
            if (recorder->head.file == nullptr) return 0;
            if (Platform_fileCallFault(PLATFORM_FILE_CLOSE) != PLATFORM_FILE_OK) return SINK_ERR_WRITE;
            if (recorder->stagingCount != 0) {
                if (!writeStaged(recorder)) return SINK_ERR_WRITE;
                recorder->stagingCount = 0;
            }
            if (!writeAll(recorder, buffer, count)) return SINK_ERR_WRITE;
            closeFile(recorder);
            return 0;

        default:
            return 0;
    }
}

bool QrfFileSink_rewind(QrfRecorder* recorder, uint32_t offset) {
    recorder->stagingCount = 0;
    return recorder->head.file != nullptr && Platform_seekDescriptor(descriptorOf(recorder), offset, 0) == offset;
}

bool QrfFileSink_truncate(QrfRecorder* recorder, uint32_t length) {
    return recorder->head.file != nullptr && Platform_truncateStream(recorder->head.file, length);
}
