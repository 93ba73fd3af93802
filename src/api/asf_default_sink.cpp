#include "api/asf_default_sink.h"

#include <algorithm>
#include <cstring>

#include "api/file_record.h"
#include "api/sink.h"
#include "platform/block_cache.h"

namespace {

// The sink's buffer: a write of ASF_STREAM_BUFFER_SIZE bytes goes out each
// time that many are held; the spare room behind them takes the rest of the
// packet that crossed the line, which then moves to the buffer's start.
constexpr size_t kWriteSize = ASF_STREAM_BUFFER_SIZE;
constexpr size_t kCapacity = ASF_STREAM_BUFFER_SIZE + ASF_STREAM_SPARE_SIZE;

uint8_t* bufferOf(FileRecordHead* head) { return reinterpret_cast<uint8_t*>(head->streamBuffer); }

bool writeOut(FileRecordHead* head, const uint8_t* bytes, size_t count) {
    return count == 0 || std::fwrite(bytes, 1, count, head->file) == count;
}

// Writes every byte held.
bool writeAllHeld(FileRecordHead* head) {
    const bool written = writeOut(head, bufferOf(head), head->streamHeld);
    head->streamHeld = 0;
    return written;
}

// Once a whole write's worth is held, writes it; the rest moves down.
bool writeWhole(FileRecordHead* head) {
    if (head->streamHeld < kWriteSize) return true;
    uint8_t* buffer = bufferOf(head);
    const bool written = writeOut(head, buffer, kWriteSize);
    std::memmove(buffer, buffer + kWriteSize, head->streamHeld - kWriteSize);
    head->streamHeld -= static_cast<uint32_t>(kWriteSize);
    return written;
}

// Bytes handed over: packets the recorder assembled in the buffer itself are
// only counted; other bytes are copied in, and runs of whole writes go
// straight from the caller when nothing is held.
bool put(FileRecordHead* head, const uint8_t* bytes, size_t count) {
    uint8_t* buffer = bufferOf(head);
    if (bytes == buffer + head->streamHeld && head->streamHeld + count <= kCapacity) {
        head->streamHeld += static_cast<uint32_t>(count);
        return writeWhole(head);
    }
    while (count > 0) {
        if (!writeWhole(head)) return false;
        if (head->streamHeld == 0 && count >= kWriteSize) {
            const size_t direct = count - count % kWriteSize;
            if (!writeOut(head, bytes, direct)) return false;
            bytes += direct;
            count -= direct;
            continue;
        }
        const size_t take = std::min(count, kWriteSize - head->streamHeld);
        std::memcpy(buffer + head->streamHeld, bytes, take);
        head->streamHeld += static_cast<uint32_t>(take);
        bytes += take;
        count -= take;
    }
    return writeWhole(head);
}

void closeFile(FileRecordHead* head) {
    if (head->file != nullptr) {
        if (head->streamBuffer != nullptr) writeAllHeld(head);
        std::fclose(head->file);
        head->file = nullptr;
    }
    BlockCache_giveBack(head->streamBuffer, kCapacity);
    head->streamBuffer = nullptr;
    head->streamHeld = 0;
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
            // The sink buffers; the stream does not copy again. Without
            // memory for the buffer the stream keeps the library's own.
            head->streamBuffer = static_cast<char*>(BlockCache_take(kCapacity));
            if (head->streamBuffer != nullptr && std::setvbuf(head->file, nullptr, _IONBF, 0) != 0) {
                BlockCache_giveBack(head->streamBuffer, kCapacity);
                head->streamBuffer = nullptr;
            }
            return 0;
        case SINK_WRITE: {
            if (head->file == nullptr || buffer == nullptr || length <= 0) return 0;
            const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
            const size_t count = static_cast<size_t>(length);
            const bool written = head->streamBuffer != nullptr ? put(head, bytes, count) : writeOut(head, bytes, count);
            return written ? 0 : SINK_ERR_WRITE;
        }
        case SINK_SEEK: {
            if (head->file == nullptr || buffer == nullptr) return 0;
            // What is held belongs before the seek. Bytes that could not be
            // written fail the seek: the recorder then leaves the file as
            // an interrupted recording instead of finalising a file that
            // misses them.
            if (head->streamBuffer != nullptr && !writeAllHeld(head)) return SINK_ERR_WRITE;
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

uint8_t* AsfFileRecord_defaultSinkSpace(void* userPointer, uint32_t length) {
    FileRecordHead* head = static_cast<FileRecordHead*>(userPointer);
    if (head == nullptr || head->file == nullptr || head->streamBuffer == nullptr) return nullptr;
    if (head->streamHeld + length > kCapacity) return nullptr;
    return bufferOf(head) + head->streamHeld;
}

void AsfFileRecord_releaseDefaultSink(void* userPointer) {
    FileRecordHead* head = static_cast<FileRecordHead*>(userPointer);
    if (head != nullptr) closeFile(head);
}
