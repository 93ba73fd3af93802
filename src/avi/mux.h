// The container-neutral muxing core: registered output formats, the muxing
// context of one file with its streams and codec parameters, and the header
// and packet steps that run a format's writers. Each stream keeps a clock in
// units of 1/90000 s; packets reach the format with the low 33 bits of it.
#ifndef ZENTAP_AVI_MUX_H
#define ZENTAP_AVI_MUX_H

#include <cstdint>

#include "avi/byte_writer.h"
#include "avi/codec_id.h"

enum { MUX_MAX_STREAMS = 20 };

enum { MEDIA_VIDEO = 0, MEDIA_AUDIO = 1 };

enum {
    MUX_ERR_NO_AUDIO_SAMPLES = -1,  // audio packet length cannot be turned into samples
    MUX_ERR_NO_MEMORY = -5,         // private state cannot be allocated
};

// Values given to every new stream's codec parameters.
enum {
    MUX_DEFAULT_BIT_RATE = 800000,
    MUX_DEFAULT_FRAME_RATE = 25,
    MUX_DEFAULT_FRAME_RATE_BASE = 1,
};

// Timestamp unit and width set by Mux_writeHeader.
enum { MUX_TIMESTAMP_BITS = 33, MUX_TIME_BASE_NUM = 1, MUX_TIME_BASE_DEN = 90000 };

// Described by the stream's creator for the packet about to be written.
struct FrameInfo {
    int32_t keyFrame;  // nonzero: the packet is a key frame
};

// value + num / den units; 0 <= num < den while den is positive; den 0 freezes it.
struct TimestampFraction {
    int64_t value;
    int64_t num;
    int64_t den;
};

struct CodecParams {
    int32_t bitRate;        // bits per second
    uint8_t* extraData;     // codec-specific bytes for the stream-format header
    int32_t extraDataSize;
    int32_t frameRate;      // video: frames per frameRateBase seconds
    int32_t width;
    int32_t height;
    int32_t sampleRate;     // audio
    int32_t channels;       // audio
    int32_t frameSize;      // audio: fixed samples per packet; 0 or 1: from the packet size
    int32_t frameCount;     // packets written so far (the format advances it)
    int32_t mediaType;      // MEDIA_VIDEO or MEDIA_AUDIO
    CodecId codecId;
    uint32_t codecTag;      // RIFF fourcc or WAVE format tag; 0: looked up from codecId
    int32_t blockAlign;     // audio: bytes per sample block
    int32_t bitCount;       // video: bits per pixel; 0 stands for 24
    FrameInfo* frameInfo;   // describes the packet about to be written
    int32_t frameRateBase;  // video: denominator of the frame rate
};

struct MuxStream {
    int32_t index;  // position in the context's streams
    int32_t id;     // given by the creator; no format consults it
    CodecParams codec;
    TimestampFraction clock;
};

struct MuxContext;

// A static format descriptor, linked into the format list.
struct MuxFormat {
    const char* name;  // the only field Mux_findFormat compares
    const char* longName;
    const char* mimeType;
    const char* extensions;
    int32_t privateDataSize;  // zero-filled bytes of private state per context; <= 0: none
    CodecId defaultAudioCodec;
    CodecId defaultVideoCodec;
    int32_t (*writeHeader)(MuxContext* context);
    int32_t (*writePacket)(MuxContext* context, int32_t streamIndex, const uint8_t* data, int32_t size,
                           int64_t timestamp);
    int32_t (*writeTrailer)(MuxContext* context);
    int32_t flags;
    int32_t (*configure)(MuxContext* context, void* parameters);  // optional
    MuxFormat* next;
};

// The state of one file being written; created zero-filled by its owner.
struct MuxContext {
    MuxFormat* format;
    void* privateData;  // owned by the context; null when the format asks for none
    ByteWriter writer;
    int32_t streamCount;
    MuxStream* streams[MUX_MAX_STREAMS];  // owned by the context
    int32_t timestampBits;
    int32_t timeBaseNum;
    int32_t timeBaseDen;
    // While a recording's first key frame is written with the kept parameter
    // sets it lacked: the packet's bytes are its video with these inserted
    // (the size handed over counts them). Null otherwise.
    const struct ParameterSetsInsert* insertion;
};

// Links a format at the tail of the format list and sets its `next` to null.
// A format already listed is left where it is.
void Mux_registerFormat(MuxFormat* format);
// First registered format whose name equals `name` (case-sensitive), or null.
MuxFormat* Mux_findFormat(const char* name);
// Allocates the format's private state and runs its `configure`: 0,
// MUX_ERR_NO_MEMORY, or the negative `configure` result.
int32_t Mux_initPrivate(MuxContext* context);
// A new stream with the creation defaults, or null when the context has
// MUX_MAX_STREAMS streams or memory runs out.
MuxStream* Mux_newStream(MuxContext* context, int32_t id);
// Sets the timestamp base, runs the format's header writer and starts the
// clocks: 0 or the negative writeHeader result.
int32_t Mux_writeHeader(MuxContext* context);
// Hands one packet to the format's packet writer with the stream's timestamp
// and advances the clock: the writePacket result, or MUX_ERR_NO_AUDIO_SAMPLES
// for an audio stream with 0 channels and no fixed frame size.
int32_t Mux_writeFrame(MuxContext* context, int32_t streamIndex, const uint8_t* data, int32_t size);

// Starts a clock with denominator `den` (0 gives a frozen clock).
void Mux_initTimestamp(TimestampFraction* fraction, int64_t den);
// Advances a clock by `increment` (never negative) numerator units.
void Mux_advanceTimestamp(TimestampFraction* fraction, int64_t increment);

#endif
