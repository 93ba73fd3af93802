// Codec tags and stream-format structures of RIFF files: the tables that turn
// a CodecId into a video four-character code or a WAVE format tag, and the
// writers of the BITMAPINFOHEADER and WAVEFORMATEX that stand in a "strf" chunk.
#ifndef ZENTAP_AVI_RIFF_TAGS_H
#define ZENTAP_AVI_RIFF_TAGS_H

#include <cstdint>

#include "avi/byte_writer.h"
#include "avi/codec_id.h"
#include "avi/mux.h"

// One row of a tag table; a table ends with a row whose id is 0.
struct RiffTag {
    CodecId id;
    uint32_t tag;
};

// The 32-bit value of a four-character code: its bytes in reading order,
// read little-endian.
constexpr uint32_t Riff_fourcc(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24);
}

enum { RIFF_VIDEO_TAG_COUNT = 55, RIFF_AUDIO_TAG_COUNT = 13 };

// Rows in order, each table followed by its end row (RIFF_*_TAG_COUNT rows
// plus the end row; the definitions check their lengths).
extern const RiffTag RIFF_VIDEO_TAGS[];
extern const RiffTag RIFF_AUDIO_TAGS[];

// Sizes of the stream-format structures.
enum {
    RIFF_BITMAP_INFO_HEADER_SIZE = 40,
    RIFF_WAVE_FORMAT_EX_SIZE = 18,
    RIFF_WAVE_FORMAT_MP3_SIZE = 30,
    RIFF_WAVE_FORMAT_MP2_SIZE = 40,
    RIFF_WAVE_FORMAT_IMA_SIZE = 20,
};

// The tag of the first row with `id`, or 0 when the end row comes first.
uint32_t Riff_findTag(const RiffTag* table, CodecId id);

// Writes the stream's BITMAPINFOHEADER (and extra data, padded to even length).
void Riff_writeBitmapInfoHeader(ByteWriter* writer, const CodecParams* codec);

// Writes the stream's WAVEFORMATEX with its codec extension and returns the
// bytes written (18, 20, 30 or 40), or -1 with nothing written when no WAVE
// format tag is known. A zero codecTag is replaced by the table lookup.
int32_t Riff_writeWaveFormatEx(ByteWriter* writer, CodecParams* codec);

#endif
