// The "avi" output format of the muxing core: a RIFF AVI file with the
// OpenDML extensions. The header writer lays down everything up to the first
// "movi" list, leaving placeholders (sizes, lengths, total frames, one super
// index per stream, the OpenDML extended header); the packet writer appends
// chunks and keeps an in-memory index per stream; the trailer writes the
// indexes and fills the placeholders in.
#ifndef ZENTAP_AVI_WRITER_AVI_MUX_H
#define ZENTAP_AVI_WRITER_AVI_MUX_H

#include <cstdint>

#include "avi/byte_writer.h"
#include "avi/mux.h"

// Entry of the in-memory chunk index of one stream.
struct AviIndexEntry {
    uint32_t flags;   // AVI_KEYFRAME_FLAG or 0
    uint32_t offset;  // position of the chunk's fourcc minus moviPos (low 32 bits)
    uint32_t size;    // payload size, pad byte not counted
};

// The chunk index of one stream in the current RIFF.
struct AviIndexTable {
    int64_t superIndexPos;  // just after the size field of the super-index placeholder
    int32_t entryCount;     // entries recorded in the current RIFF
    int32_t capacity;       // entries in allocated blocks (a multiple of AVI_INDEX_BLOCK_ENTRIES)
    AviIndexEntry** blocks; // capacity / AVI_INDEX_BLOCK_ENTRIES block pointers
};

// Private state of one AVI file; positions are absolute output positions.
struct AviMuxState {
    int64_t riffDataPos;     // just after the size field of the RIFF being written
    int64_t moviPos;         // the fourcc "movi" of the current movie list
    int64_t odmlPos;         // the fourcc "odml" inside the OpenDML placeholder
    int64_t totalFramesPos;  // total-frames field of "avih"
    int64_t lengthPos[MUX_MAX_STREAMS];   // length field of each "strh"
    int32_t audioBytes[MUX_MAX_STREAMS];  // payload bytes of each audio stream
    int32_t riffCount;                    // RIFFs begun so far
    AviIndexTable streamIndex[MUX_MAX_STREAMS];
};

enum : uint32_t { AVI_KEYFRAME_FLAG = 0x10 };

enum {
    AVI_INDEX_BLOCK_ENTRIES = 16384,
    AVI_SUPER_INDEX_SLOTS = 256,
};

// Byte counts of the header's fixed structures (the data after each size
// field). The writers check what they wrote against them.
enum {
    AVI_MAIN_HEADER_SIZE = 56,           // "avih"
    AVI_STREAM_HEADER_SIZE = 56,         // "strh"
    AVI_SUPER_INDEX_HEADER_SIZE = 24,    // super index before its entries
    AVI_SUPER_INDEX_ENTRY_SIZE = 16,
    AVI_SUPER_INDEX_PLACEHOLDER_SIZE =   // 4120
        AVI_SUPER_INDEX_HEADER_SIZE + AVI_SUPER_INDEX_SLOTS * AVI_SUPER_INDEX_ENTRY_SIZE,
    AVI_ODML_HEADER_SIZE = 248,          // "dmlh"
    AVI_ODML_PLACEHOLDER_SIZE = 4 + 8 + AVI_ODML_HEADER_SIZE,  // 260: "odml", "dmlh" and size, data
    AVI_STANDARD_INDEX_HEADER_SIZE = 24, // "ix##" data before its entries
    AVI_STANDARD_INDEX_ENTRY_SIZE = 8,
    AVI_LEGACY_INDEX_ENTRY_SIZE = 16,    // "idx1" entry
};
static_assert(AVI_SUPER_INDEX_PLACEHOLDER_SIZE == 4120, "super-index placeholder");
static_assert(AVI_ODML_PLACEHOLDER_SIZE == 260, "OpenDML placeholder");
static_assert(sizeof(AviIndexEntry) == 12, "index entry");

enum : uint32_t {
    AVI_MAIN_HEADER_FLAGS = 0x910,  // has index, interleaved, trust chunk type
    AVI_SUGGESTED_BUFFER_SIZE = 0x100000,
    AVI_AUDIO_SUGGESTED_BUFFER_SIZE = 0x3000,
};

// Size past riffDataPos beyond which the next packet begins a new "AVIX"
// RIFF: 1 GiB, so that every RIFF, every movie list and every offset inside a
// RIFF stays within its 32-bit field.
constexpr int64_t AVI_RIFF_SPLIT_SIZE = 0x40000000;

// The format descriptor, for Mux_registerFormat.
MuxFormat* AviMux_format();

// Begins a RIFF of `formType` holding a LIST of `listType`; returns the
// position of the list type. Resets every stream's entry count.
int64_t AviMux_startRiff(ByteWriter* writer, AviMuxState* state, const char* formType, const char* listType);
// Closes the chunk whose size field stands 4 bytes before `dataPos`.
void AviMux_endChunk(ByteWriter* writer, int64_t dataPos);
int64_t AviMux_gcd(int64_t a, int64_t b);
// 0, or -1 when an audio stream has no WAVE format tag.
int32_t AviMux_writeHeader(MuxContext* context);
// 0, or -1 when index memory cannot be obtained (nothing written then).
int32_t AviMux_writePacket(MuxContext* context, int32_t streamIndex, const uint8_t* data, int32_t size,
                           int64_t timestamp);
// Standard indexes of the RIFF being closed and their super-index entries:
// 0, or -1 (nothing written) beyond AVI_SUPER_INDEX_SLOTS RIFFs.
int32_t AviMux_writeChunkIndexes(MuxContext* context);
// "idx1" of the first RIFF, stream lengths and total frames: 0.
int32_t AviMux_writeLegacyIndex(MuxContext* context);
// The two halves of AviMux_writeLegacyIndex: the "idx1" chunk at the
// writer's position, then the patch of the stream lengths and the total
// frame count in the header (the writer's position stays).
void AviMux_appendLegacyIndex(MuxContext* context);
void AviMux_patchLengths(MuxContext* context);
// Completes the file and releases all index memory: 0.
int32_t AviMux_writeTrailer(MuxContext* context);
// Releases the index memory of every stream; the tables become empty.
void AviMux_releaseIndexes(AviMuxState* state);

// The chunk id of a stream: '0', '0' + index, "dc" (video) or "wb".
void AviMux_chunkId(const MuxStream* stream, char (&id)[5]);

// Internal: the split threshold in use (AVI_RIFF_SPLIT_SIZE unless changed),
// and a way to lower it so that multi-RIFF files can be produced with little
// data. Not part of the library's interface.
int64_t AviMux_riffSplitSize();
void AviMux_setRiffSplitSize(int64_t size);

#endif
