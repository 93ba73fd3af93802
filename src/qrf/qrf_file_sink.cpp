// The qrf file sink: a stream file opened "w+b" for the recorder's file name
// and a 64 KiB staging buffer that turns runs of small blocks into large
// file writes. A block that does not fit with room to spare goes to the file
// together with the staged bytes, so it is not copied into staging.
//
// The file buffers too, as a buffered stream would, in whole blocks: bytes
// handed to it go out in one gathered system write (the waiting bytes, the
// staged ones, the new ones) up to the last multiple of QRF_FILE_BLOCK_SIZE
// they reach in the file; only the rest, less than a block, is copied to
// wait for the next write. Before a seek and at close everything goes out.
// A write that fails is reported by the call that made it.
//
// Staging is the room right behind the waiting bytes in the one buffer of
// QRF_SINK_BUFFER_SIZE (less than a block waits, less than 64 KiB is
// staged): a staged block is copied once, where it then waits for the file.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/block_cache.h"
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

// Bytes to write one after the other.
struct Parts {
    PlatformWritePart part[3];
    int32_t count = 0;
    size_t total = 0;
    void add(const void* data, size_t bytes) {
        if (bytes == 0) return;
        part[count++] = {data, static_cast<int32_t>(bytes)};
        total += bytes;
    }
    // Drops the first `bytes`.
    void skip(size_t bytes) {
        total -= bytes;
        int32_t first = 0;
        while (first < count && bytes >= static_cast<size_t>(part[first].count)) bytes -= static_cast<size_t>(part[first++].count);
        std::copy(part + first, part + count, part);
        count -= first;
        if (count > 0 && bytes > 0) {
            part[0].data = static_cast<const uint8_t*>(part[0].data) + bytes;
            part[0].count -= static_cast<int32_t>(bytes);
        }
    }
    // Keeps the first `bytes`.
    void cut(size_t bytes) {
        total = 0;
        int32_t kept = 0;
        for (; kept < count && bytes > 0; ++kept) {
            part[kept].count = static_cast<int32_t>(std::min(bytes, static_cast<size_t>(part[kept].count)));
            bytes -= static_cast<size_t>(part[kept].count);
            total += static_cast<size_t>(part[kept].count);
        }
        count = kept;
    }
    // Copies the bytes from `offset` on to `to`.
    void copyFrom(size_t offset, uint8_t* to) const {
        for (int32_t i = 0; i < count; ++i) {
            const size_t size = static_cast<size_t>(part[i].count);
            if (offset >= size) {
                offset -= size;
                continue;
            }
            const uint8_t* from = static_cast<const uint8_t*>(part[i].data);
            to = std::copy(from + offset, from + size, to);
            offset = 0;
        }
    }
};

// Writes all of `parts` at the file's position. The system may take fewer
// bytes than asked (a disk filling up, a signal); the rest is written until
// it is all in or a write fails, which then says why (errno: no space left,
// say). A write fault injected by a test fails, or stores the first half of
// the bytes and fails, as a system write that falls short and then fails.
bool writeParts(QrfRecorder* recorder, Parts parts) {
    if (parts.total == 0) return true;
    switch (Platform_fileCallFault(PLATFORM_FILE_WRITE)) {
        case PLATFORM_FILE_FAILS: return false;
        case PLATFORM_FILE_WRITES_SHORT: {
            parts.cut(parts.total / 2);
            const int64_t wrote = Platform_writeParts(descriptorOf(recorder), parts.part, parts.count);
            if (wrote > 0) recorder->filePosition += static_cast<uint64_t>(wrote);
            return false;
        }
        default: break;
    }
    while (parts.total > 0) {
        const int64_t wrote = Platform_writeParts(descriptorOf(recorder), parts.part, parts.count);
        if (wrote <= 0) return false;
        recorder->filePosition += static_cast<uint64_t>(wrote);
        parts.skip(static_cast<size_t>(wrote));
    }
    return true;
}

bool writeAll(QrfRecorder* recorder, const void* bytes, size_t count) {
    Parts parts;
    parts.add(bytes, count);
    return writeParts(recorder, parts);
}

// Hands the staged bytes and then `bytes` to the file: with the bytes
// waiting in the block buffer they go out up to the last block boundary they
// reach; the rest waits in the block buffer. Nothing is staged after it.
// False when the write failed.
bool writeBlocks(QrfRecorder* recorder, const void* bytes, size_t count) {
    recorder->blockCount += recorder->stagingCount;  // they wait right behind
    recorder->stagingCount = 0;
    Parts parts;
    parts.add(recorder->block, recorder->blockCount);
    parts.add(bytes, count);
    const uint64_t end = recorder->filePosition + parts.total;
    const uint64_t boundary = end - end % QRF_FILE_BLOCK_SIZE;
    if (boundary <= recorder->filePosition) {
        // Short of the next boundary: all of it fits behind the waiting bytes.
        parts.copyFrom(recorder->blockCount, recorder->block + recorder->blockCount);
        recorder->blockCount = static_cast<uint32_t>(parts.total);
        return true;
    }
    // The boundary lies past the waiting bytes, which all go out now.
    const size_t direct = static_cast<size_t>(boundary - recorder->filePosition);
    Parts now = parts;
    now.cut(direct);
    if (!writeParts(recorder, now)) return false;
    // The rest may start among the waiting bytes (staged ones past the
    // boundary): it moves down to the buffer's start, before the new ones.
    parts.copyFrom(direct, recorder->block);
    recorder->blockCount = static_cast<uint32_t>(parts.total - direct);
    return true;
}

// Everything not yet in the file goes out: the waiting bytes and the staged
// ones. On a short write both stay counted.
bool writeOut(QrfRecorder* recorder) {
    Parts parts;
    parts.add(recorder->block, recorder->blockCount + recorder->stagingCount);
    if (!writeParts(recorder, parts)) return false;
    recorder->blockCount = 0;
    recorder->stagingCount = 0;
    return true;
}

void closeStream(QrfRecorder* recorder) {
    std::fclose(recorder->head.file);
    recorder->head.file = nullptr;
}

void closeFile(QrfRecorder* recorder) {
    closeStream(recorder);
    BlockCache_giveBack(recorder->block, QRF_SINK_BUFFER_SIZE);
    recorder->block = nullptr;
    recorder->blockCount = 0;
    recorder->stagingCount = 0;
}

}  // namespace

int32_t QrfFileRecord_fileSink(void* userPointer, uint32_t /*userValue*/, void* buffer, int32_t length,
                               uint32_t op) {
    QrfRecorder* recorder = static_cast<QrfRecorder*>(userPointer);
    if (recorder == nullptr) return op == SINK_OPEN ? -1 : 0;
    const size_t count = (buffer != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
    switch (op) {
        case SINK_OPEN:
            // The buffer a start took stays for the new file.
            if (recorder->head.file != nullptr) closeStream(recorder);
            recorder->stagingCount = 0;
            recorder->blockCount = 0;
            recorder->filePosition = 0;
            // Taken before the file is opened: without it no file is
            // created, and an existing one is not cut.
            if (recorder->block == nullptr) recorder->block = static_cast<uint8_t*>(BlockCache_take(QRF_SINK_BUFFER_SIZE));
            if (recorder->block == nullptr) return -1;
            recorder->head.file = Platform_fileCallFault(PLATFORM_FILE_OPEN) == PLATFORM_FILE_OK
                                      ? FileRecord_openStream(recorder->head.fileName)
                                      : nullptr;
            if (recorder->head.file == nullptr) return -1;
            // The sink does the buffering; the stream gets none.
            std::setvbuf(recorder->head.file, nullptr, _IONBF, 0);
            if (!writeAll(recorder, buffer, count)) return SINK_ERR_WRITE;
            return 0;

        case SINK_WRITE: {
            if (recorder->head.file == nullptr) return 0;
            if (static_cast<uint64_t>(recorder->stagingCount) + count < QRF_STAGING_SIZE) {
                std::copy(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count,
                          recorder->block + recorder->blockCount + recorder->stagingCount);
                recorder->stagingCount += static_cast<uint32_t>(count);
                return 0;
            }
            // The staged bytes are handed to the file whether or not the write
            // succeeds; the system writes them before the new bytes, so a
            // short write leaves no record behind a gap.
            if (writeBlocks(recorder, buffer, count)) return 0;
            recorder->blockCount = 0;
            return SINK_ERR_WRITE;
        }

        case SINK_SEEK: {
            if (recorder->head.file == nullptr) return 0;
            if (!writeOut(recorder)) return SINK_ERR_WRITE;
            if (buffer != nullptr) {
                const SeekRequest* request = static_cast<const SeekRequest*>(buffer);
                if (Platform_fileCallFault(PLATFORM_FILE_SEEK) != PLATFORM_FILE_OK) return ZENTAP_ERR_SINK_SEEK;
                const int64_t position = Platform_seekDescriptor(descriptorOf(recorder), request->offset, request->whence);
                if (position < 0) return ZENTAP_ERR_SINK_SEEK;
                recorder->filePosition = static_cast<uint64_t>(position);
            }
            return 0;
        }

        case SINK_CLOSE:
            if (recorder->head.file == nullptr) return 0;
            if (Platform_fileCallFault(PLATFORM_FILE_CLOSE) != PLATFORM_FILE_OK) return SINK_ERR_WRITE;
            if (!writeOut(recorder)) return SINK_ERR_WRITE;
            if (!writeAll(recorder, buffer, count)) return SINK_ERR_WRITE;
            closeFile(recorder);
            return 0;

        default:
            return 0;
    }
}

uint32_t QrfFileSink_pending(const QrfRecorder* recorder) { return recorder->stagingCount + recorder->blockCount; }

bool QrfFileSink_readBack(QrfRecorder* recorder, uint32_t offset, uint8_t* to, uint32_t count) {
    if (recorder->head.file == nullptr || Platform_seekDescriptor(descriptorOf(recorder), offset, 0) != offset) return false;
    while (count > 0) {
        const int64_t got = Platform_readDescriptor(descriptorOf(recorder), to, static_cast<int32_t>(count));
        if (got <= 0) return false;
        to += got;
        count -= static_cast<uint32_t>(got);
    }
    return true;
}

bool QrfFileSink_rewind(QrfRecorder* recorder, uint32_t offset) {
    recorder->stagingCount = 0;
    recorder->blockCount = 0;
    if (recorder->head.file == nullptr || Platform_seekDescriptor(descriptorOf(recorder), offset, 0) != offset) return false;
    recorder->filePosition = offset;
    // What the failed write left past `offset` goes too. The records that
    // follow reach the file in whole blocks, not record by record: were the
    // old bytes kept, a process that dies before stop would leave a record
    // whose start is new and whose end is old, and it would read as whole.
    // Where the file cannot be cut, stop cuts it once more.
    (void)Platform_truncateStream(recorder->head.file, offset);
    return true;
}

bool QrfFileSink_truncate(QrfRecorder* recorder, uint32_t length) {
    return recorder->head.file != nullptr && writeOut(recorder) && Platform_truncateStream(recorder->head.file, length);
}
