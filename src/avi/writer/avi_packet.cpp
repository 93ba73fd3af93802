// AVI packets and what follows them: movie-list chunks with their in-memory
// index, the RIFF split, the OpenDML standard and super indexes, the legacy
// "idx1" index and the trailer that patches sizes, lengths and counts.
#include <cstddef>

#include "api/parameter_sets.h"
#include "avi/alloc_lock.h"
#include "avi/writer/avi_mux.h"
#include "avi/writer/avi_write_check.h"
#include "platform/byte_order.h"

namespace {

int64_t g_riffSplitSize = AVI_RIFF_SPLIT_SIZE;

constexpr uint32_t AVI_NOT_KEYFRAME_SIZE_BIT = 0x80000000u;

constexpr size_t kIndexBlockBytes = static_cast<size_t>(AVI_INDEX_BLOCK_ENTRIES) * sizeof(AviIndexEntry);

AviMuxState* stateOf(MuxContext* context) { return static_cast<AviMuxState*>(context->privateData); }

AviIndexEntry* entryAt(const AviIndexTable& table, int32_t n) {
    return &table.blocks[n / AVI_INDEX_BLOCK_ENTRIES][n % AVI_INDEX_BLOCK_ENTRIES];
}

// Room for entry `n`: grows the block array by one pointer and adds a block.
// False (the table as it was) when memory is short.
bool reserveEntry(AviIndexTable* table, int32_t n) {
    if (n < table->capacity) return true;
    const int32_t block = n / AVI_INDEX_BLOCK_ENTRIES;
    AviIndexEntry** blocks = static_cast<AviIndexEntry**>(
        Mux_realloc(table->blocks, static_cast<size_t>(block + 1) * sizeof(AviIndexEntry*)));
    if (blocks == nullptr) return false;
    table->blocks = blocks;
    AviIndexEntry* entries = static_cast<AviIndexEntry*>(Mux_allocBlock(kIndexBlockBytes));
    if (entries == nullptr) return false;
    table->blocks[block] = entries;
    table->capacity += AVI_INDEX_BLOCK_ENTRIES;
    return true;
}

// Total frames of the file: the largest video frame count, plus the packet
// counts of MPEG audio streams (whose packets are frames). Only streams that
// the header describes (those with a length field) count.
int32_t frameTotal(const MuxContext* context, const AviMuxState* state) {
    int32_t total = 0;
    for (int32_t i = 0; i < context->streamCount; ++i) {
        if (state->lengthPos[i] == 0) continue;
        const CodecParams& codec = context->streams[i]->codec;
        if (codec.mediaType == MEDIA_VIDEO) {
            if (codec.frameCount > total) total = codec.frameCount;
        } else if (codec.codecId == CID_MP2 || codec.codecId == CID_MP3) {
            total += codec.frameCount;
        }
    }
    return total;
}

void putLe64(ByteWriter* writer, uint64_t value) {
    uint8_t bytes[8];
    Bytes_putLe64(bytes, value);
    ByteWriter_putBytes(writer, bytes, 8);
}

// Index entries are written through a small staging array so that the byte
// writer sees a few large copies instead of one call per byte.
constexpr int STAGE_ENTRIES = 512;

void writeStandardIndexEntries(ByteWriter* writer, const AviIndexTable& table) {
    uint8_t stage[STAGE_ENTRIES * AVI_STANDARD_INDEX_ENTRY_SIZE];
    int used = 0;
    for (int32_t k = 0; k < table.entryCount; ++k) {
        const AviIndexEntry* entry = entryAt(table, k);
        const uint32_t size = entry->size | ((entry->flags & AVI_KEYFRAME_FLAG) ? 0u : AVI_NOT_KEYFRAME_SIZE_BIT);
        Bytes_putLe32(stage + used * AVI_STANDARD_INDEX_ENTRY_SIZE, entry->offset + 8);
        Bytes_putLe32(stage + used * AVI_STANDARD_INDEX_ENTRY_SIZE + 4, size);
        if (++used == STAGE_ENTRIES) {
            ByteWriter_putBytes(writer, stage, used * AVI_STANDARD_INDEX_ENTRY_SIZE);
            used = 0;
        }
    }
    ByteWriter_putBytes(writer, stage, used * AVI_STANDARD_INDEX_ENTRY_SIZE);
}

}  // namespace

int64_t AviMux_riffSplitSize() { return g_riffSplitSize; }
void AviMux_setRiffSplitSize(int64_t size) { g_riffSplitSize = size; }

int32_t AviMux_writePacket(MuxContext* context, int32_t streamIndex, const uint8_t* data, int32_t size,
                           int64_t /*timestamp*/) {
    AviMuxState* state = stateOf(context);
    ByteWriter* writer = &context->writer;
    MuxStream* stream = context->streams[streamIndex];

    if (ByteWriter_tell(writer) - state->riffDataPos > g_riffSplitSize) {
        AviMux_writeChunkIndexes(context);
        AviMux_endChunk(writer, state->moviPos);
        if (state->riffCount == 1) AviMux_writeLegacyIndex(context);
        AviMux_endChunk(writer, state->riffDataPos);
        state->moviPos = AviMux_startRiff(writer, state, "AVIX", "movi");
    }

    const bool audio = stream->codec.mediaType == MEDIA_AUDIO;
    uint32_t flags = 0;
    if (audio) {
        flags = AVI_KEYFRAME_FLAG;
    } else if (stream->codec.frameInfo != nullptr && stream->codec.frameInfo->keyFrame != 0) {
        flags = AVI_KEYFRAME_FLAG;
    }

    AviIndexTable* table = &state->streamIndex[streamIndex];
    const int32_t n = table->entryCount;
    if (!reserveEntry(table, n)) return -1;
    // Counted only once the packet is sure to be written, so that the audio
    // length matches the chunks in the file. A 32-bit count that wraps after
    // 2 GiB (only the first RIFF's count is ever written), free of signed
    // overflow.
    if (audio) {
        state->audioBytes[streamIndex] = static_cast<int32_t>(
            static_cast<uint32_t>(state->audioBytes[streamIndex]) + static_cast<uint32_t>(size));
    }
    AviIndexEntry* entry = entryAt(*table, n);
    entry->flags = flags;
    entry->offset = static_cast<uint32_t>(ByteWriter_tell(writer) - state->moviPos);
    entry->size = static_cast<uint32_t>(size);
    table->entryCount = n + 1;

    char chunkId[5];
    AviMux_chunkId(stream, chunkId);
    ByteWriter_putBytes(writer, chunkId, 4);
    ByteWriter_putLe32(writer, static_cast<uint32_t>(size));
    const ParameterSetsInsert* insert = context->insertion;
    if (insert == nullptr) {
        ByteWriter_putBytes(writer, data, size);
    } else {
        ByteWriter_putBytes(writer, data, static_cast<int32_t>(insert->at));
        if (insert->firstLength > 0)
            ByteWriter_putBytes(writer, insert->first, static_cast<int32_t>(insert->firstLength));
        if (insert->secondLength > 0)
            ByteWriter_putBytes(writer, insert->second, static_cast<int32_t>(insert->secondLength));
        ByteWriter_putBytes(writer, data + insert->at, size - static_cast<int32_t>(insert->at + insert->length));
    }
    if (size & 1) ByteWriter_putByte(writer, 0);
    stream->codec.frameCount++;
    ByteWriter_flush(writer);
    return 0;
}

namespace {

// Where the standard index of each stream went: from `start` to `end`.
struct ChunkIndexPlaces {
    int64_t start[MUX_MAX_STREAMS];
    int64_t end[MUX_MAX_STREAMS];
};

// Appends the standard index ("ix##") of each stream's chunks in this RIFF.
int32_t appendChunkIndexes(MuxContext* context, ChunkIndexPlaces* places) {
    AviMuxState* state = stateOf(context);
    ByteWriter* writer = &context->writer;
    if (state->riffCount > AVI_SUPER_INDEX_SLOTS) return -1;

    for (int32_t i = 0; i < context->streamCount; ++i) {
        const MuxStream* stream = context->streams[i];
        const AviIndexTable& table = state->streamIndex[i];
        char chunkId[5];
        AviMux_chunkId(stream, chunkId);
        const char indexId[5] = {'i', 'x', '0', static_cast<char>('0' + i), '\0'};

        const int64_t x = ByteWriter_tell(writer);
        ByteWriter_putFourcc(writer, indexId);
        ByteWriter_putLe32(writer, static_cast<uint32_t>(AVI_STANDARD_INDEX_HEADER_SIZE +
                                                         AVI_STANDARD_INDEX_ENTRY_SIZE * table.entryCount));
        ByteWriter_putLe16(writer, 2);  // longs per entry
        ByteWriter_putByte(writer, 0);  // index sub-type
        ByteWriter_putByte(writer, 1);  // index type: index of chunks
        ByteWriter_putLe32(writer, static_cast<uint32_t>(table.entryCount));
        ByteWriter_putFourcc(writer, chunkId);
        putLe64(writer, static_cast<uint64_t>(state->moviPos));
        ByteWriter_putLe32(writer, 0);  // reserved
        writeStandardIndexEntries(writer, table);
        ByteWriter_flush(writer);
        const int64_t p = ByteWriter_tell(writer);
        AVI_CHECK_WRITTEN(writer, x,
                          8 + AVI_STANDARD_INDEX_HEADER_SIZE +
                              static_cast<int64_t>(AVI_STANDARD_INDEX_ENTRY_SIZE) * table.entryCount);
        places->start[i] = x;
        places->end[i] = p;
    }
    return 0;
}

// Points each stream's super index (in the header) at the standard index
// appended for this RIFF.
void patchSuperIndexes(MuxContext* context, const ChunkIndexPlaces& places) {
    AviMuxState* state = stateOf(context);
    ByteWriter* writer = &context->writer;
    const int64_t end = ByteWriter_tell(writer);
    for (int32_t i = 0; i < context->streamCount; ++i) {
        const AviIndexTable& table = state->streamIndex[i];
        // A stream added after the header has no super index to point here.
        if (table.superIndexPos == 0) continue;
        ByteWriter_seek(writer, table.superIndexPos - 8, 0);
        ByteWriter_putFourcc(writer, "indx");
        ByteWriter_skip(writer, 8);  // size, longs per entry, sub-type and type stay
        ByteWriter_putLe32(writer, static_cast<uint32_t>(state->riffCount));
        ByteWriter_skip(writer, static_cast<int64_t>(AVI_SUPER_INDEX_ENTRY_SIZE) * state->riffCount);
        putLe64(writer, static_cast<uint64_t>(places.start[i]));
        ByteWriter_putLe32(writer, static_cast<uint32_t>(places.end[i] - places.start[i]));
        ByteWriter_putLe32(writer, static_cast<uint32_t>(table.entryCount));
    }
    ByteWriter_seek(writer, end, 0);
}

// Writes the size of the chunk whose data runs from `dataPos` to `end`.
void patchChunkSize(ByteWriter* writer, int64_t dataPos, int64_t end) {
    const int64_t back = ByteWriter_tell(writer);
    ByteWriter_seek(writer, dataPos - 4, 0);
    ByteWriter_putLe32(writer, static_cast<uint32_t>(end - dataPos));
    ByteWriter_seek(writer, back, 0);
}

// Before stop patches the header: every byte so far must have reached the
// output, or the header would describe data the file lacks. The writer's
// buffer goes out, and a seek to the start makes a sink that holds bytes
// write them; the RIFF tag is then written once more, the same four bytes,
// so that a sink which reports the failure of held bytes only with its next
// write reports it here, before anything of the header has changed. False
// when the output is lost: the header stays the provisional one.
bool everythingReachedOutput(ByteWriter* writer) {
    const int64_t end = ByteWriter_tell(writer);
    ByteWriter_flush(writer);
    if (ByteWriter_outputError(writer) == 0) {
        ByteWriter_seek(writer, 0, 0);
        ByteWriter_putFourcc(writer, "RIFF");
        ByteWriter_flush(writer);
        ByteWriter_seek(writer, end, 0);
    }
    return ByteWriter_outputError(writer) == 0;
}

}  // namespace

int32_t AviMux_writeChunkIndexes(MuxContext* context) {
    ChunkIndexPlaces places;
    if (appendChunkIndexes(context, &places) < 0) return -1;
    patchSuperIndexes(context, places);
    return 0;
}

int32_t AviMux_writeLegacyIndex(MuxContext* context) {
    AviMux_appendLegacyIndex(context);
    AviMux_patchLengths(context);
    return 0;
}

void AviMux_appendLegacyIndex(MuxContext* context) {
    AviMuxState* state = stateOf(context);
    ByteWriter* writer = &context->writer;

    // The size is known before the entries, so it goes out with them: the
    // chunk is whole once its bytes are out, and needs no patch that a
    // failing output could leave undone.
    int64_t entries = 0;
    for (int32_t i = 0; i < context->streamCount; ++i) entries += state->streamIndex[i].entryCount;
    const int64_t indexSize = entries * AVI_LEGACY_INDEX_ENTRY_SIZE;
    ByteWriter_putFourcc(writer, "idx1");
    ByteWriter_putLe32(writer, static_cast<uint32_t>(indexSize));
    const int64_t indexPos = ByteWriter_tell(writer);

    // Merge the streams' entries into file order; on equal offsets the lower
    // stream index goes first.
    char chunkIds[MUX_MAX_STREAMS][5];
    int32_t cursors[MUX_MAX_STREAMS] = {};
    for (int32_t i = 0; i < context->streamCount; ++i) AviMux_chunkId(context->streams[i], chunkIds[i]);
    for (;;) {
        int32_t best = -1;
        uint32_t bestOffset = 0;
        for (int32_t i = 0; i < context->streamCount; ++i) {
            const AviIndexTable& table = state->streamIndex[i];
            if (cursors[i] >= table.entryCount) continue;
            const uint32_t offset = entryAt(table, cursors[i])->offset;
            if (best < 0 || offset < bestOffset) {
                best = i;
                bestOffset = offset;
            }
        }
        if (best < 0) break;
        const AviIndexEntry* entry = entryAt(state->streamIndex[best], cursors[best]++);
        uint8_t record[AVI_LEGACY_INDEX_ENTRY_SIZE];
        for (int k = 0; k < 4; ++k) record[k] = static_cast<uint8_t>(chunkIds[best][k]);
        Bytes_putLe32(record + 4, entry->flags);
        Bytes_putLe32(record + 8, entry->offset);
        Bytes_putLe32(record + 12, entry->size);
        ByteWriter_putBytes(writer, record, AVI_LEGACY_INDEX_ENTRY_SIZE);
    }
    AVI_CHECK_WRITTEN(writer, indexPos, indexSize);
}

void AviMux_patchLengths(MuxContext* context) {
    AviMuxState* state = stateOf(context);
    ByteWriter* writer = &context->writer;
    const int64_t end = ByteWriter_tell(writer);
    for (int32_t i = 0; i < context->streamCount; ++i) {
        if (state->lengthPos[i] == 0) continue;
        const CodecParams& codec = context->streams[i]->codec;
        ByteWriter_seek(writer, state->lengthPos[i], 0);
        if (codec.mediaType == MEDIA_VIDEO || codec.codecId == CID_MP2 || codec.codecId == CID_MP3) {
            ByteWriter_putLe32(writer, static_cast<uint32_t>(codec.frameCount));
        } else if (codec.blockAlign != 0) {
            ByteWriter_putLe32(writer, static_cast<uint32_t>(state->audioBytes[i] / codec.blockAlign));
        }
    }
    if (state->totalFramesPos != 0) {
        ByteWriter_seek(writer, state->totalFramesPos, 0);
        ByteWriter_putLe32(writer, static_cast<uint32_t>(frameTotal(context, state)));
    }
    ByteWriter_seek(writer, end, 0);
}

int32_t AviMux_writeTrailer(MuxContext* context) {
    AviMuxState* state = stateOf(context);
    ByteWriter* writer = &context->writer;
    int32_t result = 0;

    // What goes at the end comes first (the indexes), then, once all of it
    // has reached the output, the sizes, lengths and counts behind it: an
    // output that fails on the way keeps the provisional header, and the
    // file reads as the interrupted recording it is, never as one that is
    // complete without data it describes.
    if (state->riffCount == 1) {
        const int64_t moviEnd = ByteWriter_tell(writer);
        AviMux_appendLegacyIndex(context);
        if (everythingReachedOutput(writer)) {
            const int64_t end = ByteWriter_tell(writer);
            patchChunkSize(writer, state->moviPos, moviEnd);
            AviMux_patchLengths(context);
            patchChunkSize(writer, state->riffDataPos, end);
        } else {
            result = -1;
        }
    } else {
        // Parts beyond the super index's slots get no standard index.
        ChunkIndexPlaces places;
        const bool indexed = appendChunkIndexes(context, &places) == 0;
        if (everythingReachedOutput(writer)) {
            const int64_t end = ByteWriter_tell(writer);
            if (indexed) patchSuperIndexes(context, places);
            patchChunkSize(writer, state->moviPos, end);
            patchChunkSize(writer, state->riffDataPos, end);
            ByteWriter_seek(writer, state->odmlPos - 8, 0);
            ByteWriter_putFourcc(writer, "LIST");
            ByteWriter_skip(writer, 16);  // size, "odml", "dmlh" and its size stay
            ByteWriter_putLe32(writer, static_cast<uint32_t>(frameTotal(context, state)));
            ByteWriter_seek(writer, end, 0);
        } else {
            result = -1;
        }
    }
    ByteWriter_flush(writer);
    AviMux_releaseIndexes(state);
    return result;
}

void AviMux_releaseIndexes(AviMuxState* state) {
    for (AviIndexTable& table : state->streamIndex) {
        for (int32_t b = 0; b < table.capacity / AVI_INDEX_BLOCK_ENTRIES; ++b) {
            if (table.blocks[b] != nullptr) Mux_freeBlock(table.blocks[b], kIndexBlockBytes);
        }
        if (table.blocks != nullptr) Mux_free(table.blocks);
        table.blocks = nullptr;
        table.entryCount = 0;
        table.capacity = 0;
    }
}
