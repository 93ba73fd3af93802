#include "platform/file_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "api/sink.h"
#include "platform/block_cache.h"
#include "platform/fault_injection.h"
#include "platform/file_descriptor.h"

namespace {

constexpr uint32_t kBlock = FILE_OUTPUT_BLOCK_SIZE;
constexpr uint32_t kCapacity = FILE_OUTPUT_BUFFER_SIZE;

// Bytes to write one after the other, in one gathered system write.
struct Parts {
    PlatformWritePart part[2];
    int32_t count = 0;
    int64_t total = 0;
    void add(const void* data, int64_t bytes) {
        if (bytes <= 0) return;
        part[count++] = {data, static_cast<int32_t>(bytes)};
        total += bytes;
    }
    // Drops the first `bytes`.
    void skip(int64_t bytes) {
        total -= bytes;
        while (count > 0 && bytes >= part[0].count) {
            bytes -= part[0].count;
            part[0] = part[1];
            --count;
        }
        if (count > 0 && bytes > 0) {
            part[0].data = static_cast<const uint8_t*>(part[0].data) + bytes;
            part[0].count -= static_cast<int32_t>(bytes);
        }
    }
    // Keeps the first `bytes`.
    void cut(int64_t bytes) {
        total = 0;
        int32_t kept = 0;
        for (; kept < count && bytes > 0; ++kept) {
            part[kept].count = static_cast<int32_t>(std::min<int64_t>(bytes, part[kept].count));
            bytes -= part[kept].count;
            total += part[kept].count;
        }
        count = kept;
    }
};

int32_t lose(FileOutput* out, int32_t error) {
    out->error = error;
    return error;
}

uint32_t blockEndAt(int64_t position) { return kBlock - static_cast<uint32_t>(position % kBlock); }

// Bytes [offset, offset + count) are in the file.
void reached(FileOutput* out, int64_t offset, int64_t count) {
    if (offset <= out->solidEnd && offset + count > out->solidEnd) out->solidEnd = offset + count;
    // The disk's write-out starts behind the writes, a step at a time, for
    // the step before the latest: those pages are whole by then, and where
    // the kernel or another thread has started them already the call finds
    // little left to do.
    if (!out->ownerStartsWriteOut && out->solidEnd - out->writeOutFrom >= 2 * FILE_OUTPUT_WRITE_OUT_STEP) {
        const int64_t upTo = out->solidEnd - FILE_OUTPUT_WRITE_OUT_STEP;
        Platform_startWriteOut(out->descriptor, out->writeOutFrom, upTo - out->writeOutFrom);
        out->writeOutFrom = upTo;
    }
}

// Writes all of `parts` at `offset`. The system may take fewer bytes than
// asked (a disk filling up, a signal); the rest is written until it is all
// in or a write fails, which then says why (errno, kept in systemError). A
// write fault injected by a test fails, or stores the first half of the
// bytes and fails, as a system write that falls short and then fails.
// A write from `from` that failed after its bytes up to `landed` reached
// the file: when they cover the start of bytes written provisionally (an
// asf packet that was open) but not all of them, the file would end with a
// packet whose start is final and whose end provisional, which no reader
// takes; the file is cut back to where that packet begins.
void untear(FileOutput* out, int64_t from, int64_t landed) {
    if (from < out->provisionalEnd && landed > out->provisionalFrom && landed < out->provisionalEnd) {
        (void)Platform_truncateDescriptor(out->descriptor, out->provisionalFrom);
        out->solidEnd = std::min(out->solidEnd, out->provisionalFrom);
        out->provisionalEnd = out->provisionalFrom;
    }
}

// After a failure nothing more is written (see `gap`). `mayUntear`: a
// failure that leaves a provisional packet part final, part provisional
// cuts the file back to its start (see `untear`).
bool writePartsInOrder(FileOutput* out, Parts parts, int64_t offset, bool mayUntear) {
    if (parts.total == 0) return true;
    if (out->gap) return false;
    switch (Platform_fileCallFault(PLATFORM_FILE_WRITE)) {
        case PLATFORM_FILE_FAILS:
            out->gap = true;
            return false;
        case PLATFORM_FILE_WRITES_SHORT: {
            parts.cut(parts.total / 2);
            const int64_t wrote = Platform_writePartsAt(out->descriptor, parts.part, parts.count, offset);
            if (wrote > 0) reached(out, offset, wrote);
            if (mayUntear) untear(out, offset, offset + std::max<int64_t>(wrote, 0));
            out->gap = true;
            return false;
        }
        default: break;
    }
    const int64_t from = offset;
    while (parts.total > 0) {
        const int64_t wrote = Platform_writePartsAt(out->descriptor, parts.part, parts.count, offset);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int cause = wrote == 0 ? ENOSPC : errno;
            if (mayUntear) untear(out, from, offset);
            out->systemError = cause;
            errno = cause;
            out->gap = true;
            return false;
        }
        reached(out, offset, wrote);
        offset += wrote;
        parts.skip(wrote);
    }
    return true;
}

// Bytes written provisionally (an asf packet that was open, as it would
// stand if it ended then) are written again once they change. In one write,
// one that a power cut tears could leave the packet's new head (its payload
// count, its padding length) in front of bytes that are still the
// provisional ones: a packet no reader takes, and with it frames that were
// in the file already. So that write goes in two: first everything from the
// page after the packet's head on, then the page holding the head. Until
// the second lands the file holds the provisional packet whole (its head
// counts the old payloads only; the new bytes lie in what it calls
// padding), and a page is written whole or not at all.
constexpr int64_t kPage = 4096;
constexpr int64_t kPacketHeadRoom = 64;  // an asf packet's head is shorter

bool writeParts(FileOutput* out, Parts parts, int64_t offset) {
    const int64_t head = out->provisionalFrom;
    const int64_t stop = offset + parts.total;
    if (out->provisionalEnd > head && offset <= head && head < stop) {
        const int64_t split = (head + kPacketHeadRoom + kPage - 1) / kPage * kPage;
        if (split < stop) {
            Parts later = parts;
            later.skip(split - offset);
            Parts first = parts;
            first.cut(split - offset);
            // A failure of the first write leaves the provisional packet
            // whole, with new bytes in its padding: nothing to cut back.
            if (!writePartsInOrder(out, later, split, false)) return false;
            if (!writePartsInOrder(out, first, offset, true)) return false;
            reached(out, offset, parts.total);
            return true;
        }
    }
    return writePartsInOrder(out, parts, offset, true);
}

bool writeBytes(FileOutput* out, const void* bytes, int64_t count, int64_t offset) {
    Parts parts;
    parts.add(bytes, count);
    return writeParts(out, parts, offset);
}

void noteEnd(FileOutput* out) { out->end = std::max(out->end, FileOutput_position(out)); }

// Writes the buffer's blocks that are full; the rest moves down.
int32_t writeFullBlocks(FileOutput* out) {
    bool ok = true;
    while (out->held >= out->blockEnd) {
        // Bytes written provisionally past the block's end (a packet that
        // was open) go again in the same write as the rest of them: a
        // process killed between two writes would otherwise leave a packet
        // whose start is final and whose end is provisional.
        const bool whole = out->provisionalEnd > out->bufferStart + out->blockEnd;
        const uint32_t upTo = whole ? out->held : out->blockEnd;
        if (out->flushed < upTo) {
            ok = writeBytes(out, out->buffer + out->flushed, upTo - out->flushed, out->bufferStart + out->flushed) && ok;
        }
        std::memmove(out->buffer, out->buffer + out->blockEnd, out->held - out->blockEnd);
        out->bufferStart += out->blockEnd;
        out->held -= out->blockEnd;
        out->flushed = whole ? out->held : 0;
        out->blockEnd = kBlock;
        out->since = out->lastTime;
    }
    return ok ? 0 : lose(out, SINK_ERR_WRITE);
}

void resetPosition(FileOutput* out, int64_t position) {
    out->bufferStart = position;
    out->held = 0;
    out->flushed = 0;
    out->blockEnd = blockEndAt(position);
}

void begin(FileOutput* out, int32_t descriptor) {
    out->descriptor = descriptor;
    out->open = true;
    resetPosition(out, 0);
    out->end = 0;
    out->solidEnd = 0;
    out->writeOutFrom = 0;
    out->syncedEnd = 0;
    out->provisionalFrom = 0;
    out->provisionalEnd = 0;
    out->error = 0;
    out->gap = false;
    out->systemError = 0;
    out->since = 0;
    out->lastTime = 0;
}

}  // namespace

void FileOutput_init(FileOutput* out) {
    std::memset(out, 0, sizeof *out);
    out->descriptor = -1;
}

bool FileOutput_takeBuffer(FileOutput* out) {
    if (out->buffer == nullptr) out->buffer = static_cast<uint8_t*>(BlockCache_take(kCapacity));
    return out->buffer != nullptr;
}

int32_t FileOutput_adopt(FileOutput* out, int32_t descriptor, bool buffered) {
    if (out->open) {
        // The file still open goes, with what it holds; the buffer stays.
        (void)FileOutput_writeHeld(out, 0);
        Platform_closeDescriptor(out->descriptor);
        out->open = false;
        out->descriptor = -1;
    }
    if (descriptor < 0) return -1;
    if (buffered) FileOutput_takeBuffer(out);
    begin(out, descriptor);
    return 0;
}

int32_t FileOutput_open(FileOutput* out, const char* path, bool readWrite, int32_t mode, bool buffered) {
    if (out->open) FileOutput_adopt(out, -1, false);
    if (path == nullptr || path[0] == '\0' || Platform_fileCallFault(PLATFORM_FILE_OPEN) != PLATFORM_FILE_OK) return -1;
    return FileOutput_adopt(out, Platform_openReplacing(path, readWrite, mode), buffered);
}

int32_t FileOutput_put(FileOutput* out, const void* data, size_t count) {
    if (!out->open || count == 0) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const int64_t length = static_cast<int64_t>(count);
    if (out->buffer == nullptr) {
        const bool ok = writeBytes(out, bytes, length, out->bufferStart);
        out->bufferStart += length;
        noteEnd(out);
        return ok ? 0 : lose(out, SINK_ERR_WRITE);
    }
    if (bytes == out->buffer + out->held && out->held + count <= kCapacity) {
        // Assembled in place.
        out->held += static_cast<uint32_t>(count);
        noteEnd(out);
        return writeFullBlocks(out);
    }
    if (out->held + count < out->blockEnd) {
        std::memcpy(out->buffer + out->held, bytes, count);
        out->held += static_cast<uint32_t>(count);
        noteEnd(out);
        return 0;
    }
    // The bytes reach the block's end: with the held ones they go out up to
    // the last block boundary they reach, from where they are; only the
    // rest, less than a block, is copied to wait.
    const int64_t from = out->bufferStart + out->flushed;
    const int64_t stop = out->bufferStart + out->held + length;
    const int64_t boundary = stop - stop % kBlock;
    const int64_t direct = boundary - (out->bufferStart + out->held);
    Parts parts;
    parts.add(out->buffer + out->flushed, out->held - out->flushed);
    parts.add(bytes, direct);
    const bool ok = writeParts(out, parts, from);
    const size_t rest = static_cast<size_t>(length - direct);
    std::memcpy(out->buffer, bytes + direct, rest);
    resetPosition(out, boundary);
    out->held = static_cast<uint32_t>(rest);
    out->since = out->lastTime;
    noteEnd(out);
    return ok ? 0 : lose(out, SINK_ERR_WRITE);
}

uint8_t* FileOutput_space(FileOutput* out, uint32_t length) {
    if (!out->open || out->buffer == nullptr || out->held + length > kCapacity) return nullptr;
    return out->buffer + out->held;
}

int32_t FileOutput_writeHeld(FileOutput* out, uint32_t provisional) {
    if (!out->open || out->buffer == nullptr) return 0;
    if (out->held + provisional > kCapacity) provisional = kCapacity - out->held;
    const int64_t from = out->bufferStart + out->flushed;
    const int64_t solidBefore = out->solidEnd;
    const bool ok = writeBytes(out, out->buffer + out->flushed, out->held - out->flushed + provisional, from);
    if (provisional > 0) {
        out->provisionalFrom = FileOutput_position(out);
        out->provisionalEnd = out->provisionalFrom + provisional;
    }
    // Bytes written provisionally are written again: they are not in the
    // file as they will be handed over yet.
    if (out->solidEnd > FileOutput_position(out)) out->solidEnd = std::max(solidBefore, FileOutput_position(out));
    out->flushed = out->held;
    out->since = out->lastTime;
    return ok ? 0 : lose(out, SINK_ERR_WRITE);
}

bool FileOutput_isDue(FileOutput* out, uint32_t timestamp, bool ownerHolds) {
    out->lastTime = timestamp;
    if (!out->open || out->buffer == nullptr) return false;
    if (FileOutput_pending(out) == 0 && !ownerHolds) {
        out->since = timestamp;
        return false;
    }
    // Modulo 2^32: a step back is a long wait.
    return static_cast<uint32_t>(timestamp - out->since) >= FILE_OUTPUT_TIME_BOUND_MS;
}

int32_t FileOutput_seek(FileOutput* out, int64_t offset, int32_t whence, int64_t* position) {
    if (!out->open) return 0;
    const bool gapBefore = out->gap;
    const int32_t written = FileOutput_writeHeld(out, 0);
    if (written != 0 && !gapBefore) return written;  // failed now
    if (Platform_fileCallFault(PLATFORM_FILE_SEEK) != PLATFORM_FILE_OK) return lose(out, ZENTAP_ERR_SINK_SEEK);
    int64_t target = offset;
    if (whence == 1) target += FileOutput_position(out);
    if (whence == 2) target += out->end;
    if (target < 0 || whence < 0 || whence > 2) {
        out->systemError = EINVAL;
        return lose(out, ZENTAP_ERR_SINK_SEEK);
    }
    // After a failure (reported then) the output writes again from a place
    // among the bytes that are in the file, where nothing lies before a gap.
    if (out->gap) {
        if (target > out->solidEnd) return lose(out, SINK_ERR_WRITE);
        out->gap = false;
    }
    // Going back over bytes already written means a header or a size is
    // about to say what lies behind it: what lies behind it is made durable
    // first, so that no power cut leaves the header without its data.
    if (target < out->end && out->end > out->syncedEnd) {
        if (!Platform_syncData(out->descriptor)) {
            out->systemError = errno;
            return lose(out, SINK_ERR_WRITE);
        }
        out->syncedEnd = out->end;
    }
    resetPosition(out, target);
    if (position != nullptr) *position = target;
    return 0;
}

int32_t FileOutput_sync(FileOutput* out) {
    if (!out->open) return 0;
    if (!Platform_syncData(out->descriptor)) {
        out->systemError = errno;
        return lose(out, SINK_ERR_WRITE);
    }
    out->syncedEnd = out->end;
    return 0;
}

bool FileOutput_readAt(FileOutput* out, int64_t offset, uint8_t* to, uint32_t count) {
    if (!out->open) return false;
    while (count > 0) {
        const int64_t got = Platform_readAt(out->descriptor, to, static_cast<int32_t>(count), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        offset += got;
        count -= static_cast<uint32_t>(got);
    }
    return true;
}

bool FileOutput_rewind(FileOutput* out, int64_t offset) {
    if (!out->open) return false;
    resetPosition(out, offset);
    out->error = 0;
    out->gap = false;
    out->end = offset;
    out->solidEnd = std::min(out->solidEnd, offset);
    out->writeOutFrom = std::min(out->writeOutFrom, offset);
    out->syncedEnd = std::min(out->syncedEnd, offset);
    (void)Platform_truncateDescriptor(out->descriptor, offset);
    return true;
}

int32_t FileOutput_truncate(FileOutput* out, int64_t length) {
    if (!out->open) return SINK_ERR_WRITE;
    const int32_t written = FileOutput_writeHeld(out, 0);
    if (written != 0) return written;
    if (!Platform_truncateDescriptor(out->descriptor, length)) {
        out->systemError = errno;
        return lose(out, SINK_ERR_WRITE);
    }
    out->end = length;
    return 0;
}

int32_t FileOutput_close(FileOutput* out) {
    if (!out->open) return 0;
    if (Platform_fileCallFault(PLATFORM_FILE_CLOSE) != PLATFORM_FILE_OK) return SINK_ERR_WRITE;
    const int32_t result = FileOutput_writeHeld(out, 0);
    Platform_closeDescriptor(out->descriptor);
    out->descriptor = -1;
    out->open = false;
    resetPosition(out, 0);
    // An idle recorder holds no buffer pages.
    BlockCache_giveBack(out->buffer, kCapacity);
    out->buffer = nullptr;
    return result;
}

void FileOutput_abandon(FileOutput* out) {
    if (out->open) {
        Platform_closeDescriptor(out->descriptor);
        out->open = false;
        out->descriptor = -1;
    }
    BlockCache_giveBack(out->buffer, kCapacity);
    out->buffer = nullptr;
    resetPosition(out, 0);
}

void FileOutput_release(FileOutput* out) {
    if (out->open) (void)FileOutput_writeHeld(out, 0);
    FileOutput_abandon(out);
}
