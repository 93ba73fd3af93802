#include "asf/asf_simple_index.h"

#include <cstdlib>
#include <cstring>

#include "asf/asf_block_writer.h"
#include "asf/asf_recorder.h"
#include "platform/memory.h"

namespace {

// Index head fields.
enum : uint32_t { kObjectSize = 16, kMaxPacketCount = 48, kEntriesCount = 52 };

uint32_t entryCount(const AsfIndexState& index) {
    return index.length < ASF_INDEX_HEAD_SIZE ? 0 : (index.length - ASF_INDEX_HEAD_SIZE) / ASF_INDEX_ENTRY_SIZE;
}

void dropIndex(AsfIndexState& index) {
    Platform_release(index.buffer);
    index.buffer = nullptr;
    index.length = 0;
    index.capacity = 0;
    index.haveKeyFrame = false;
}

// Makes room for `entries` entries, growing in steps of 1024 entries. A
// failed growth loses the index of this recording: entry k must stand for
// second k, so a restarted index would be wrong.
bool reserveEntries(AsfIndexState& index, uint64_t entries) {
    const uint64_t needed = ASF_INDEX_HEAD_SIZE + entries * ASF_INDEX_ENTRY_SIZE;
    if (needed <= index.capacity) return true;
    const uint64_t steps = (needed - index.capacity + ASF_INDEX_GROWTH_BYTES - 1) / ASF_INDEX_GROWTH_BYTES;
    const uint64_t newCapacity = index.capacity + steps * ASF_INDEX_GROWTH_BYTES;
    void* grown = newCapacity > UINT32_MAX ? nullptr : Platform_reallocate(index.buffer, newCapacity);
    if (grown == nullptr) {
        dropIndex(index);
        index.lost = true;
        return false;
    }
    index.buffer = static_cast<uint8_t*>(grown);
    index.capacity = static_cast<uint32_t>(newCapacity);
    return true;
}

// Appends copies of the entry (packet, count) until the index holds
// `entries` entries.
bool fillEntries(AsfIndexState& index, uint64_t entries, uint32_t packet, uint16_t count) {
    if (entries <= entryCount(index)) return true;
    if (!reserveEntries(index, entries)) return false;
    uint8_t* p = index.buffer + index.length;
    for (uint64_t k = entryCount(index); k < entries; ++k) {
        Bytes_putLe32(p, packet);
        Bytes_putLe16(p + 4, count);
        p += ASF_INDEX_ENTRY_SIZE;
    }
    index.length = static_cast<uint32_t>(p - index.buffer);
    return true;
}

// Writes the entries below `entries` that the earlier key frame names.
bool fillEarlierEntries(AsfIndexState& index, uint64_t entries) {
    return fillEntries(index, entries < index.keyFrom ? entries : index.keyFrom, index.earlierPacket,
                       index.earlierCount);
}

void truncateEntries(AsfIndexState& index, uint64_t entries) {
    index.length = static_cast<uint32_t>(ASF_INDEX_HEAD_SIZE + entries * ASF_INDEX_ENTRY_SIZE);
}

// The buffer with the object's head and no entries yet; false when there
// is no memory for it.
bool allocateBuffer(AsfIndexState& index) {
    uint8_t* buffer = static_cast<uint8_t*>(Platform_allocate(ASF_INDEX_INITIAL_CAPACITY));
    if (buffer == nullptr) return false;
    AsfBlockWriter w{buffer, 0};
    w.guid(ASF_Simple_Index_Object);
    w.u64(ASF_INDEX_HEAD_SIZE);
    w.guid(ASF_FILE_ID);
    w.u64(ASF_INDEX_INTERVAL);
    w.u32(0);  // Maximum Packet Count
    w.u32(0);  // Index Entries Count
    index.buffer = buffer;
    index.length = w.position;
    index.capacity = ASF_INDEX_INITIAL_CAPACITY;
    return true;
}

}  // namespace

bool AsfFileRecord_addIndexEntry(AsfRecorder* recorder, uint32_t packetNumber, uint32_t packetCount,
                                 uint32_t presentationTime) {
    AsfIndexState& index = recorder->index;
    if (index.lost) return true;  // lost before, and reported then
    // The first key frame writes no entry yet, so without memory for the
    // buffer it is still noted: the entries before a later key frame must
    // name it, not that later one. A later key frame settles entries, which
    // need the buffer: without it the index of this recording is lost.
    const bool buffered = index.buffer != nullptr || allocateBuffer(index);
    if (!buffered && index.haveKeyFrame) {
        index.lost = true;
        return false;
    }
    const uint16_t count = packetCount > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(packetCount);
    // Entry k covers time k x 1000 ms; this key frame names the entries from
    // its time on, until a later key frame takes over.
    const uint64_t from = (static_cast<uint64_t>(presentationTime) + ASF_INDEX_INTERVAL_MS - 1) / ASF_INDEX_INTERVAL_MS;
    if (!index.haveKeyFrame) {
        // Entries before the first key frame name the first key frame.
        index.earlierPacket = packetNumber;
        index.earlierCount = count;
        index.haveKeyFrame = true;
    } else if (from <= entryCount(index)) {
        // Presented before entries already written (timestamps went back):
        // this key frame came last, so the entries from its time on name it.
        truncateEntries(index, from);
    } else {
        // The entries before this key frame's time are settled: up to keyFrom
        // they name the earlier key frame, from there the previous one, which
        // becomes the earlier key frame of entries not yet written.
        if (!fillEarlierEntries(index, from)) return false;
        if (from > index.keyFrom) {
            index.earlierPacket = index.keyPacket;
            index.earlierCount = index.keyCount;
        }
    }
    index.keyPacket = packetNumber;
    index.keyCount = count;
    index.keyFrom = static_cast<uint32_t>(from);
    return buffered;
}

uint32_t AsfFileRecord_finishIndex(AsfRecorder* recorder, uint32_t duration) {
    AsfIndexState& index = recorder->index;
    if (index.lost || !index.haveKeyFrame) return 0;
    if (index.buffer == nullptr && !allocateBuffer(index)) return 0;
    const uint64_t entries = (static_cast<uint64_t>(duration) + recorder->preroll) / ASF_INDEX_INTERVAL_MS + 1;
    if (entries < entryCount(index)) {
        // Timestamps went back: entries past the end of the recording go.
        truncateEntries(index, entries);
    } else if (!fillEarlierEntries(index, entries) || !fillEntries(index, entries, index.keyPacket, index.keyCount)) {
        return 0;
    }
    uint16_t maxCount = 0;
    const uint32_t count = entryCount(index);
    for (uint32_t k = 0; k < count; ++k) {
        const uint16_t c = Bytes_getLe16(index.buffer + ASF_INDEX_HEAD_SIZE + k * ASF_INDEX_ENTRY_SIZE + 4);
        if (c > maxCount) maxCount = c;
    }
    Bytes_putLe64(index.buffer + kObjectSize, index.length);
    Bytes_putLe32(index.buffer + kMaxPacketCount, maxCount);
    Bytes_putLe32(index.buffer + kEntriesCount, count);
    return index.length;
}

void AsfFileRecord_releaseIndex(AsfRecorder* recorder) {
    dropIndex(recorder->index);
    recorder->index.lost = false;
}
