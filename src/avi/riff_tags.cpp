/*
 * Turns codec ids into RIFF tags and writes the body of a "strf" chunk: a BITMAPINFOHEADER for
 * video, a WAVEFORMATEX for audio. Each writer starts at the current output position and writes
 * the body alone, so the caller puts the chunk id and size field before it and fills the size in
 * afterwards. The video writer takes codecTag as it finds it, so the tag has to be looked up
 * beforehand; the audio writer looks up a missing tag itself and stores it in the codec
 * parameters.
 */
#include "avi/riff_tags.h"

namespace {

// The parameter type accepts only an array of five chars, four plus the terminator, so a literal
// of another length fails to compile.
constexpr RiffTag row(CodecId id, const char (&code)[5]) { return RiffTag{id, Riff_fourcc(code)}; }

// Coded sample widths and the MPEG audio constants of the WAVEFORMATEX.
enum {
    MPEG_AUDIO_BLOCK_ALIGN = 1,
    // Counts the bytes after the size field itself: 2 + 4 + 2 + 2 + 2 = 12. With the 18 bytes of
    // the plain structure that makes the 30 returned.
    MP3_EXTENSION_SIZE = 12,
    MP3_ID_MPEG = 1,
    MP3_FLAGS_PADDING_OFF = 2,
    MP3_BLOCK_SIZE = 1152,
    MP3_FRAMES_PER_BLOCK = 1,
    MP3_CODEC_DELAY = 1393,
    // 2 + 4 + 2 + 2 + 2 + 2 + 4 + 4 = 22 bytes follow the size field, 40 in all.
    MP2_EXTENSION_SIZE = 22,
    MP2_HEAD_LAYER_2 = 2,
    MP2_HEAD_MODE_STEREO = 1,
    MP2_HEAD_MODE_MONO = 8,
    MP2_HEAD_EMPHASIS_NONE = 1,
    MP2_HEAD_FLAGS_MPEG1 = 16,
    IMA_EXTENSION_SIZE = 2,
};

// Bits per sample for the WAVEFORMATEX, also used to derive a missing block size. MPEG audio has
// no fixed width and reports 0; ids without a case of their own, 16-bit PCM among them, get 16.
int32_t codedSampleWidth(CodecId id) {
    switch (id) {
        case CID_PCM_U8:
        case CID_MULAW:
        case CID_ALAW:
            return 8;
        case CID_MP2:
        case CID_MP3:
            return 0;
        case CID_ADPCM_IMA:
        case CID_ADPCM_MS:
            return 4;
        default:
            return 16;
    }
}

}  // namespace

// Row order matters: Riff_findTag stops at the first row of an id, so that row decides the tag
// written. CID_MPEG4 gives "MP4S" and CID_MSMPEG4V3 gives "DIV3"; their later rows are not reached
// by that lookup. A tag may stand under several ids, as "DIV4" does.
const RiffTag RIFF_VIDEO_TAGS[] = {
    row(CID_H264, "H264"),      row(CID_H263, "H263"),      row(CID_H263_ALT, "H263"),
    row(CID_H263_INTEL, "I263"), row(CID_H263_ALT, "U263"), row(CID_H263_ALT, "viv1"),
    row(CID_MPEG4, "MP4S"),     row(CID_MPEG4, "XVID"),     row(CID_MPEG4, "DIVX"),
    row(CID_MPEG4, "DX50"),     row(CID_MPEG4, "M4S2"),     RiffTag{CID_MPEG4, 4},
    row(CID_MPEG4, "DIV1"),     row(CID_MPEG4, "BLZ0"),     row(CID_MPEG4, "mp4v"),
    row(CID_MPEG4, "UMP4"),
    row(CID_MSMPEG4V3, "DIV3"), row(CID_MSMPEG4V3, "MP43"), row(CID_MSMPEG4V3, "MPG3"),
    row(CID_MSMPEG4V3, "DIV5"), row(CID_MSMPEG4V3, "DIV6"), row(CID_MSMPEG4V3, "DIV4"),
    row(CID_MSMPEG4V3, "AP41"), row(CID_MSMPEG4V3, "COL1"), row(CID_MSMPEG4V3, "COL0"),
    row(CID_MSMPEG4V2, "MP42"), row(CID_MSMPEG4V2, "DIV2"), row(CID_MSMPEG4V1, "MPG4"),
    row(CID_MSMPEG4V1, "DIV4"), row(CID_WMV1, "WMV1"),      row(CID_WMV2, "WMV2"),
    row(CID_DV, "dvsd"),        row(CID_DV, "dvhd"),        row(CID_DV, "dvsl"),
    row(CID_DV, "dv25"),
    row(CID_MPEG_VIDEO, "mpg1"), row(CID_MPEG_VIDEO, "mpg2"), row(CID_MPEG_VIDEO, "PIM1"),
    row(CID_MPEG_VIDEO, "VCR2"),
    row(CID_MJPEG, "MJPG"),     row(CID_MJPEG, "LJPG"),     row(CID_LJPEG, "LJPG"),
    row(CID_MJPEG, "JPGL"),
    row(CID_HUFFYUV, "HFYU"),   row(CID_CYUV, "CYUV"),      row(CID_RAWYUV, "Y422"),
    row(CID_RAWYUV, "I420"),    row(CID_INDEO3, "IV31"),    row(CID_INDEO3, "IV32"),
    row(CID_VP3, "VP31"),       row(CID_ASV1, "ASV1"),      row(CID_ASV2, "ASV2"),
    row(CID_VCR1, "VCR1"),      row(CID_FFV1, "FFV1"),      row(CID_XAN, "Xxan"),
    RiffTag{CID_NONE, 0},
};

// Each id has one row here, so order does not affect the lookup. Both PCM ids share tag 0x0001; a
// reader tells them apart by the bits-per-sample field, 16 or 8.
const RiffTag RIFF_AUDIO_TAGS[] = {
    {CID_MP2, 0x0050},       {CID_MP3, 0x0055},       {CID_AC3, 0x2000},     {CID_PCM_S16LE, 0x0001},
    {CID_PCM_U8, 0x0001},    {CID_ALAW, 0x0006},      {CID_MULAW, 0x0007},   {CID_ADPCM_MS, 0x0002},
    {CID_ADPCM_IMA, 0x0011}, {CID_ADPCM_DK4, 0x0061}, {CID_ADPCM_DK3, 0x0062}, {CID_WMA1, 0x0160},
    {CID_WMA2, 0x0161},      {CID_NONE, 0},
};

// The header declares the arrays without a length, so its counts are checked here, where the size
// is known. Adding or removing a row means changing the count too.
static_assert(sizeof RIFF_VIDEO_TAGS == (RIFF_VIDEO_TAG_COUNT + 1) * sizeof(RiffTag), "video tag rows");
static_assert(sizeof RIFF_AUDIO_TAGS == (RIFF_AUDIO_TAG_COUNT + 1) * sizeof(RiffTag), "audio tag rows");

uint32_t Riff_findTag(const RiffTag* table, CodecId id) {
    // The end row is tested before the id, so looking up CID_NONE gives 0, and a table without its
    // end row would be read past its end.
    for (const RiffTag* r = table; r->id != CID_NONE; ++r) {
        if (r->id == id) return r->tag;
    }
    return 0;
}

void Riff_writeBitmapInfoHeader(ByteWriter* writer, const CodecParams* codec) {
    // A null pointer or a size of 0 or less both mean that there is no extra data.
    const int32_t extraSize = codec->extraData != nullptr && codec->extraDataSize > 0 ? codec->extraDataSize : 0;
    // The size field counts the extra data but not the pad byte: 5 extra bytes give 45 here, while
    // 46 bytes are written.
    ByteWriter_putLe32(writer, static_cast<uint32_t>(RIFF_BITMAP_INFO_HEADER_SIZE + extraSize));
    ByteWriter_putLe32(writer, static_cast<uint32_t>(codec->width));
    ByteWriter_putLe32(writer, static_cast<uint32_t>(codec->height));
    ByteWriter_putLe16(writer, 1);  // planes
    // The fallback of 24 bits agrees with the three bytes per pixel of the image size below.
    ByteWriter_putLe16(writer, static_cast<uint16_t>(codec->bitCount != 0 ? codec->bitCount : 24));
    ByteWriter_putLe32(writer, codec->codecTag);
    // Three bytes per pixel, as a 32-bit product that wraps like the field.
    ByteWriter_putLe32(writer, static_cast<uint32_t>(codec->width) * static_cast<uint32_t>(codec->height) * 3u);
    ByteWriter_putLe32(writer, 0);  // horizontal pixels per metre
    ByteWriter_putLe32(writer, 0);  // vertical pixels per metre
    ByteWriter_putLe32(writer, 0);  // colours used
    ByteWriter_putLe32(writer, 0);  // important colours
    if (extraSize > 0) {
        ByteWriter_putBytes(writer, codec->extraData, extraSize);
        if (extraSize & 1) ByteWriter_putByte(writer, 0);  // RIFF pads to even length
    }
}

int32_t Riff_writeWaveFormatEx(ByteWriter* writer, CodecParams* codec) {
    // A nonzero tag set by the caller is kept, even for a codec the table does not list.
    if (codec->codecTag == 0) codec->codecTag = Riff_findTag(RIFF_AUDIO_TAGS, codec->codecId);
    // Must stay ahead of the first write, so that a failure leaves the output untouched.
    if (codec->codecTag == 0) return -1;

    const CodecId id = codec->codecId;
    const bool mpegAudio = id == CID_MP2 || id == CID_MP3;
    const int32_t sampleWidth = codedSampleWidth(id);
    int32_t blockAlign = MPEG_AUDIO_BLOCK_ALIGN;
    // MPEG audio keeps the block size of 1 whatever the codec says. For the rest a missing size is
    // derived: 16-bit stereo gives (2 * 16) >> 3 = 4 bytes.
    if (!mpegAudio) blockAlign = codec->blockAlign != 0 ? codec->blockAlign : (codec->channels * sampleWidth) >> 3;
    // PCM has an exact rate, 44100 * 4 = 176400 bytes per second for 16-bit stereo. Compressed
    // formats depend on bitRate, given in bits.
    const uint32_t bytesPerSecond = (id == CID_PCM_S16LE || id == CID_PCM_U8)
                                        ? static_cast<uint32_t>(codec->sampleRate) * static_cast<uint32_t>(blockAlign)
                                        : static_cast<uint32_t>(codec->bitRate / 8);

    ByteWriter_putLe16(writer, static_cast<uint16_t>(codec->codecTag));
    ByteWriter_putLe16(writer, static_cast<uint16_t>(codec->channels));
    ByteWriter_putLe32(writer, static_cast<uint32_t>(codec->sampleRate));
    ByteWriter_putLe32(writer, bytesPerSecond);
    ByteWriter_putLe16(writer, static_cast<uint16_t>(blockAlign));
    ByteWriter_putLe16(writer, static_cast<uint16_t>(sampleWidth));

    // Every case first writes the size of its extension, then exactly that many bytes; the
    // constant returned must match the total.
    switch (id) {
        case CID_MP3:
            ByteWriter_putLe16(writer, MP3_EXTENSION_SIZE);
            ByteWriter_putLe16(writer, MP3_ID_MPEG);
            ByteWriter_putLe32(writer, MP3_FLAGS_PADDING_OFF);
            ByteWriter_putLe16(writer, MP3_BLOCK_SIZE);
            ByteWriter_putLe16(writer, MP3_FRAMES_PER_BLOCK);
            ByteWriter_putLe16(writer, MP3_CODEC_DELAY);
            return RIFF_WAVE_FORMAT_MP3_SIZE;
        case CID_MP2:
            ByteWriter_putLe16(writer, MP2_EXTENSION_SIZE);
            ByteWriter_putLe16(writer, MP2_HEAD_LAYER_2);
            ByteWriter_putLe32(writer, static_cast<uint32_t>(codec->bitRate));
            // Any channel count other than 2 is marked as mono.
            ByteWriter_putLe16(writer, codec->channels == 2 ? MP2_HEAD_MODE_STEREO : MP2_HEAD_MODE_MONO);
            ByteWriter_putLe16(writer, 0);  // mode extension
            ByteWriter_putLe16(writer, MP2_HEAD_EMPHASIS_NONE);
            ByteWriter_putLe16(writer, MP2_HEAD_FLAGS_MPEG1);
            ByteWriter_putLe32(writer, 0);  // presentation time, low
            ByteWriter_putLe32(writer, 0);  // presentation time, high
            return RIFF_WAVE_FORMAT_MP2_SIZE;
        case CID_ADPCM_IMA: {
            // Samples per block follow from the block size per channel. With 0
            // channels there is no such size; 0 is written then rather than
            // dividing by zero or inventing a channel count.
            int32_t samplesPerBlock = 0;
            if (codec->channels != 0) {
                const int32_t channelBytes = 4 * codec->channels;
                // A block opens with 4 bytes per channel that hold one sample; after that, every 4
                // bytes per channel hold 8 samples of 4 bits. A stereo block of 1024 bytes gives
                // (1024 - 8) / 8 = 127 groups, and 127 * 8 + 1 = 1017 samples.
                samplesPerBlock = ((codec->blockAlign - channelBytes) / channelBytes) * 8 + 1;
            }
            ByteWriter_putLe16(writer, IMA_EXTENSION_SIZE);
            ByteWriter_putLe16(writer, static_cast<uint16_t>(samplesPerBlock));
            return RIFF_WAVE_FORMAT_IMA_SIZE;
        }
        default:
            // An extension size of 0 closes the plain 18-byte structure.
            ByteWriter_putLe16(writer, 0);
            return RIFF_WAVE_FORMAT_EX_SIZE;
    }
}
