// The AVI header: the format descriptor, the RIFF and chunk operations that
// the whole writer shares, and the header writer with its placeholders.
#include <cstdio>
#include <cstdlib>

#include "avi/riff_tags.h"
#include "avi/writer/avi_mux.h"
#include "avi/writer/avi_write_check.h"

namespace {

// The initialisers are positional and must follow the member order of MuxFormat. The size given is
// that of AviMuxState because the three callbacks cast the context's privateData to that type.
MuxFormat g_aviFormat = {
    "avi",
    "avi format",
    "video/x-msvideo",
    "avi",
    static_cast<int32_t>(sizeof(AviMuxState)),
    CID_MP2,
    CID_MPEG4,
    AviMux_writeHeader,
    AviMux_writePacket,
    AviMux_writeTrailer,
    0,
    nullptr,
    nullptr,
};

// Zero bytes for the placeholders; the super index's entries are the largest run.
const uint8_t ZEROS[AVI_SUPER_INDEX_SLOTS * AVI_SUPER_INDEX_ENTRY_SIZE] = {};

// The video stream that "avih" describes: the last one in stream order.
const MuxStream* mainVideoStream(const MuxContext* context) {
    // Stays null when there is no video stream; the main header then carries 0 for frame duration,
    // width and height.
    const MuxStream* video = nullptr;
    for (int32_t i = 0; i < context->streamCount; ++i) {
        if (context->streams[i]->codec.mediaType == MEDIA_VIDEO) video = context->streams[i];
    }
    return video;
}

void writeMainHeader(MuxContext* context, AviMuxState* state) {
    ByteWriter* writer = &context->writer;
    const MuxStream* video = mainVideoStream(context);

    uint32_t microsecondsPerFrame = 0;
    if (video != nullptr && video->codec.frameRate != 0) {
        // The frame rate is frameRate / frameRateBase, so the duration is the inverse in
        // microseconds, rounded down: 1001 * 1000000 / 30000 = 33366. The product needs 64 bits,
        // since a base above 2147 would already overflow 32.
        const int64_t us = static_cast<int64_t>(video->codec.frameRateBase) * 1000000 / video->codec.frameRate;
        microsecondsPerFrame = static_cast<uint32_t>(us);
    }
    uint32_t bitRateSum = 0;
    for (int32_t i = 0; i < context->streamCount; ++i) {
        // Added as unsigned values so that a large sum wraps instead of being a signed overflow.
        bitRateSum += static_cast<uint32_t>(context->streams[i]->codec.bitRate);
    }
    const int32_t maxBytesPerSecond = static_cast<int32_t>(bitRateSum) / 8;

    ByteWriter_putFourcc(writer, "avih");
    // The size is fixed and goes out at once, so this chunk needs no AviMux_endChunk; the check at
    // the end holds the fields to it.
    ByteWriter_putLe32(writer, AVI_MAIN_HEADER_SIZE);
    const int64_t start = ByteWriter_tell(writer);
    ByteWriter_putLe32(writer, microsecondsPerFrame);
    ByteWriter_putLe32(writer, static_cast<uint32_t>(maxBytesPerSecond));
    ByteWriter_putLe32(writer, 0);  // padding granularity
    ByteWriter_putLe32(writer, AVI_MAIN_HEADER_FLAGS);
    // AviMux_writeLegacyIndex fills this in when the first RIFF closes. In a file of several RIFFs
    // it therefore covers the first one, and the total of the whole file goes into "dmlh".
    state->totalFramesPos = ByteWriter_tell(writer);
    ByteWriter_putLe32(writer, 0);  // total frames, patched at the end
    ByteWriter_putLe32(writer, 0);  // initial frames
    ByteWriter_putLe32(writer, static_cast<uint32_t>(context->streamCount));
    ByteWriter_putLe32(writer, AVI_SUGGESTED_BUFFER_SIZE);
    ByteWriter_putLe32(writer, video != nullptr ? static_cast<uint32_t>(video->codec.width) : 0);
    ByteWriter_putLe32(writer, video != nullptr ? static_cast<uint32_t>(video->codec.height) : 0);
    // Ten fields of 4 bytes come before these 16 bytes, which makes the 56 of the chunk.
    for (int k = 0; k < 4; ++k) ByteWriter_putLe32(writer, 0);  // reserved
    AVI_CHECK_WRITTEN(writer, start, AVI_MAIN_HEADER_SIZE);
}

// Audio scale and rate, reduced by their greatest common divisor.
void audioScaleAndRate(const CodecParams& codec, int32_t* scale, int32_t* rate) {
    int32_t s;
    int32_t r;
    // With a known frame size one unit is one frame: 1152 samples at 44100 Hz share the divisor 36
    // and become scale 32, rate 1225, about 38.28 frames per second.
    if (codec.frameSize != 0 && codec.sampleRate != 0) {
        s = codec.frameSize;
        r = codec.sampleRate;
    } else {
        // Otherwise one unit is one block, in bits against bits per second: a block of 4 bytes at
        // 1411200 bits per second gives 32 / 1411200, reduced to 1 / 44100. Without a block size
        // the unit is one byte.
        s = codec.blockAlign != 0 ? codec.blockAlign * 8 : 8;
        r = codec.bitRate;
    }
    // A rate of 0 must not reach the remainder; the scale is then its own divisor and reduces to
    // 1.
    const int64_t g = r != 0 ? AviMux_gcd(r, s % r) : s;
    if (g != 0) {
        s = static_cast<int32_t>(s / g);
        r = static_cast<int32_t>(r / g);
    }
    *scale = s;
    *rate = r;
}

// Both branches write the same 56-byte layout and differ only in the values. The codec tag must be
// settled before the call, since the video branch writes it.
void writeStreamHeader(ByteWriter* writer, AviMuxState* state, const MuxStream* stream) {
    const CodecParams& codec = stream->codec;
    ByteWriter_putFourcc(writer, "strh");
    ByteWriter_putLe32(writer, 0);
    const int64_t h = ByteWriter_tell(writer);
    if (codec.mediaType == MEDIA_VIDEO) {
        ByteWriter_putFourcc(writer, "vids");
        ByteWriter_putLe32(writer, codec.codecTag);
        ByteWriter_putLe32(writer, 0);  // flags
        ByteWriter_putLe16(writer, 0);  // priority
        ByteWriter_putLe16(writer, 0);  // language
        ByteWriter_putLe32(writer, 0);  // initial frames
        // Scale, then rate: 1001 and 30000 stand for 29.97 frames per second.
        ByteWriter_putLe32(writer, static_cast<uint32_t>(codec.frameRateBase));
        ByteWriter_putLe32(writer, static_cast<uint32_t>(codec.frameRate));
        ByteWriter_putLe32(writer, 0);  // start
        // Besides locating the field, a nonzero position marks the stream as described by the
        // header. The index and trailer code skips streams whose position is 0.
        state->lengthPos[stream->index] = ByteWriter_tell(writer);
        ByteWriter_putLe32(writer, 0);  // length, patched at the end
        ByteWriter_putLe32(writer, AVI_SUGGESTED_BUFFER_SIZE);
        ByteWriter_putLe32(writer, 0xFFFFFFFFu);  // quality
        ByteWriter_putLe32(writer, static_cast<uint32_t>(codec.width) * static_cast<uint32_t>(codec.height) * 3u);
        ByteWriter_putLe16(writer, 0);  // frame left
        ByteWriter_putLe16(writer, 0);  // frame top
        ByteWriter_putLe16(writer, static_cast<uint16_t>(codec.width));
        ByteWriter_putLe16(writer, static_cast<uint16_t>(codec.height));
    } else if (codec.mediaType == MEDIA_AUDIO) {
        int32_t scale = 0;
        int32_t rate = 0;
        audioScaleAndRate(codec, &scale, &rate);
        ByteWriter_putFourcc(writer, "auds");
        ByteWriter_putLe32(writer, 1);  // handler
        ByteWriter_putLe32(writer, 0);  // flags
        ByteWriter_putLe16(writer, 0);  // priority
        ByteWriter_putLe16(writer, 0);  // language
        ByteWriter_putLe32(writer, 0);  // initial frames
        ByteWriter_putLe32(writer, static_cast<uint32_t>(scale));
        ByteWriter_putLe32(writer, static_cast<uint32_t>(rate));
        ByteWriter_putLe32(writer, 0);  // start
        state->lengthPos[stream->index] = ByteWriter_tell(writer);
        ByteWriter_putLe32(writer, 0);  // length, patched at the end
        ByteWriter_putLe32(writer, AVI_AUDIO_SUGGESTED_BUFFER_SIZE);
        ByteWriter_putLe32(writer, 0xFFFFFFFFu);  // quality
        ByteWriter_putLe32(writer, static_cast<uint32_t>(codec.blockAlign));
        // Takes the place of the four 16-bit values of the video branch, keeping the structure at
        // 56 bytes.
        ByteWriter_putBytes(writer, ZEROS, 8);  // frame rectangle
    } else {
        AVI_ABORT();
    }
    AVI_CHECK_WRITTEN(writer, h, AVI_STREAM_HEADER_SIZE);
    AviMux_endChunk(writer, h);
}

// 0, or -1 when the audio format has no WAVE format tag.
int32_t writeStreamFormat(ByteWriter* writer, MuxStream* stream) {
    ByteWriter_putFourcc(writer, "strf");
    ByteWriter_putLe32(writer, 0);
    const int64_t f = ByteWriter_tell(writer);
    if (stream->codec.mediaType == MEDIA_VIDEO) {
        Riff_writeBitmapInfoHeader(writer, &stream->codec);
    } else if (stream->codec.mediaType == MEDIA_AUDIO) {
        // On failure the chunk id and its zero size are already in the output and stay unpatched;
        // AviMux_writeHeader gives up with -1 as well.
        if (Riff_writeWaveFormatEx(writer, &stream->codec) < 0) return -1;
    } else {
        AVI_ABORT();
    }
    AviMux_endChunk(writer, f);
    return 0;
}

// "JUNK" holding an empty super index of AVI_SUPER_INDEX_SLOTS entries; the
// chunk indexes turn it into "indx" once the file has standard indexes.
void writeSuperIndexPlaceholder(ByteWriter* writer, AviIndexTable* table, const MuxStream* stream) {
    char chunkId[5];
    AviMux_chunkId(stream, chunkId);
    // With a capacity of 0, the first packet of the stream makes reserveEntry allocate a block.
    table->entryCount = 0;
    table->capacity = 0;
    ByteWriter_putFourcc(writer, "JUNK");
    ByteWriter_putLe32(writer, 0);
    // AviMux_writeChunkIndexes works from this position: it goes back 8 bytes to replace "JUNK"
    // with "indx", and puts the entry of RIFF number n at 8 + 16 * n. The first lands at 24, right
    // after the header, and number 256 ends at 4120, the end of the placeholder.
    table->superIndexPos = ByteWriter_tell(writer);
    ByteWriter_putLe16(writer, 4);  // longs per entry
    ByteWriter_putByte(writer, 0);  // index sub-type
    ByteWriter_putByte(writer, 0);  // index type: index of indexes
    ByteWriter_putLe32(writer, 0);  // entries in use
    ByteWriter_putFourcc(writer, chunkId);
    ByteWriter_putBytes(writer, ZEROS, 12);  // reserved
    ByteWriter_putBytes(writer, ZEROS, AVI_SUPER_INDEX_SLOTS * AVI_SUPER_INDEX_ENTRY_SIZE);
    AVI_CHECK_WRITTEN(writer, table->superIndexPos, AVI_SUPER_INDEX_PLACEHOLDER_SIZE);
    AviMux_endChunk(writer, table->superIndexPos);
}

// "JUNK" holding "odml" and an empty "dmlh"; it becomes a LIST when the file
// grows a second RIFF.
void writeOdmlPlaceholder(ByteWriter* writer, AviMuxState* state) {
    ByteWriter_putFourcc(writer, "JUNK");
    ByteWriter_putLe32(writer, 0);
    // The trailer steps back 8 bytes from here to turn "JUNK" into "LIST", then skips 16 to reach
    // the total-frames field. The layout of these fields must not change without it.
    state->odmlPos = ByteWriter_tell(writer);
    ByteWriter_putFourcc(writer, "odml");
    ByteWriter_putFourcc(writer, "dmlh");
    ByteWriter_putLe32(writer, AVI_ODML_HEADER_SIZE);
    ByteWriter_putBytes(writer, ZEROS, AVI_ODML_HEADER_SIZE);  // total frames first, then reserved
    AVI_CHECK_WRITTEN(writer, state->odmlPos, AVI_ODML_PLACEHOLDER_SIZE);
    AviMux_endChunk(writer, state->odmlPos);
}

}  // namespace

// Does not return. The flush gets the message out before abort, which need not flush streams.
void AviWrite_failCheck(const char* file, int line) {
    std::fprintf(stderr, "Abort at %s:%d\n", file, line);
    std::fflush(stderr);
    std::abort();
}

MuxFormat* AviMux_format() { return &g_aviFormat; }

// The index becomes a single character, a decimal digit for 0 to 9. Audio stream 1 gives "01wb";
// any type other than video gets "wb".
void AviMux_chunkId(const MuxStream* stream, char (&id)[5]) {
    id[0] = '0';
    id[1] = static_cast<char>('0' + stream->index);
    id[2] = stream->codec.mediaType == MEDIA_VIDEO ? 'd' : 'w';
    id[3] = stream->codec.mediaType == MEDIA_VIDEO ? 'c' : 'b';
    id[4] = '\0';
}

// Leaves two sizes open: the caller closes the list through the returned position and the RIFF
// through riffDataPos. The first RIFF gets number 1, which the packet writer and the trailer test
// to decide on the legacy index.
int64_t AviMux_startRiff(ByteWriter* writer, AviMuxState* state, const char* formType, const char* listType) {
    state->riffCount++;
    // Only the counts are cleared; the allocated blocks are used again for the next RIFF. Indexes
    // of the previous RIFF must be written before this call, or their entries are lost.
    for (AviIndexTable& table : state->streamIndex) table.entryCount = 0;
    ByteWriter_putFourcc(writer, "RIFF");
    ByteWriter_putLe32(writer, 0);
    state->riffDataPos = ByteWriter_tell(writer);
    ByteWriter_putFourcc(writer, formType);
    ByteWriter_putFourcc(writer, "LIST");
    ByteWriter_putLe32(writer, 0);
    const int64_t listPos = ByteWriter_tell(writer);
    ByteWriter_putFourcc(writer, listType);
    return listPos;
}

// Call it with the output standing at the end of the chunk, because the size is the distance from
// dataPos to the current position. With dataPos 20 and the end at 76, it writes 56 at position 16
// and returns to 76. The output must be able to seek.
void AviMux_endChunk(ByteWriter* writer, int64_t dataPos) {
    const int64_t end = ByteWriter_tell(writer);
    ByteWriter_seek(writer, dataPos - 4, 0);
    ByteWriter_putLe32(writer, static_cast<uint32_t>(end - dataPos));
    ByteWriter_seek(writer, end, 0);
}

// Euclid's algorithm; a second argument of 0 returns the first. For 44100 and 1152 the remainders
// run 324, 180, 144, 36, 0, so the result is 36.
int64_t AviMux_gcd(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

int32_t AviMux_writeHeader(MuxContext* context) {
    AviMuxState* state = static_cast<AviMuxState*>(context->privateData);
    ByteWriter* writer = &context->writer;

    // Has to precede AviMux_startRiff, which raises it to 1 for this first RIFF.
    state->riffCount = 0;
    const int64_t hdrlPos = AviMux_startRiff(writer, state, "AVI ", "hdrl");
    writeMainHeader(context, state);

    for (int32_t i = 0; i < context->streamCount; ++i) {
        MuxStream* stream = context->streams[i];
        ByteWriter_putFourcc(writer, "LIST");
        ByteWriter_putLe32(writer, 0);
        const int64_t listPos = ByteWriter_tell(writer);
        ByteWriter_putFourcc(writer, "strl");
        // Done before the stream header, because "strh" and "strf" both carry the video tag. An
        // audio id finds no row here and keeps 0 until the WAVEFORMATEX writer consults the audio
        // table.
        if (stream->codec.codecTag == 0) stream->codec.codecTag = Riff_findTag(RIFF_VIDEO_TAGS, stream->codec.codecId);
        writeStreamHeader(writer, state, stream);
        if (writeStreamFormat(writer, stream) < 0) return -1;
        // The table is chosen by position in the context, while lengthPos is filled by
        // stream->index and later read by position, so the two must agree.
        writeSuperIndexPlaceholder(writer, &state->streamIndex[i], stream);
        AviMux_endChunk(writer, listPos);
    }

    writeOdmlPlaceholder(writer, state);
    // Closed after the OpenDML placeholder so that the "hdrl" list contains it.
    AviMux_endChunk(writer, hdrlPos);

    ByteWriter_putFourcc(writer, "LIST");
    ByteWriter_putLe32(writer, 0);
    // Chunk offsets in the in-memory index count from here. The list stays open: its size is
    // patched when the RIFF is split or by the trailer.
    state->moviPos = ByteWriter_tell(writer);
    ByteWriter_putFourcc(writer, "movi");
    ByteWriter_flush(writer);
    return 0;
}
