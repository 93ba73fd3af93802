/*
 * Keeps the list of output formats and runs one file's muxing through the function pointers of the
 * format set in the context. Streams are added first, then the header step sets the time base and
 * starts each clock, and from then on each packet is stamped from its stream's clock before that
 * clock moves on. A stream added after the header keeps a frozen clock, because only the header
 * step gives it a denominator. Negative results from the format go back to the caller unchanged.
 */
#include "avi/mux.h"

#include <cstring>

#include "avi/alloc_lock.h"

namespace {

MuxFormat* g_formats = nullptr;

// A format scores 100 when its name equals the request byte for byte.
int formatScore(const MuxFormat* format, const char* name) {
    return (format->name != nullptr && std::strcmp(format->name, name) == 0) ? 100 : 0;
}

// Samples carried by an audio packet: the fixed frame size, else the packet's
// bytes per channel, halved for 16-bit samples. False with 0 channels.
bool audioSamples(const CodecParams& codec, int32_t size, int64_t* samples) {
    if (codec.frameSize > 1) {
        *samples = codec.frameSize;
        return true;
    }
    if (codec.channels == 0) return false;
    // 4608 bytes in 2 channels give 2304 bytes per channel, so 1152 samples at 16 bits. Both
    // divisions drop any remainder.
    int32_t count = size / codec.channels;
    if (CodecId_isPcm16(codec.codecId)) count >>= 1;
    *samples = count;
    return true;
}

}  // namespace

void Mux_registerFormat(MuxFormat* format) {
    if (format == nullptr) return;
    // Walking the address of each link lets an empty list and a tail append share the same store.
    MuxFormat** link = &g_formats;
    while (*link != nullptr) {
        if (*link == format) return;  // relinking would cut off the formats behind it
        link = &(*link)->next;
    }
    format->next = nullptr;
    *link = format;
}

MuxFormat* Mux_findFormat(const char* name) {
    if (name == nullptr) return nullptr;
    MuxFormat* best = nullptr;
    // Starting at 0 with a strict comparison rejects formats that do not match and keeps the
    // earliest of equal ones.
    int bestScore = 0;
    for (MuxFormat* format = g_formats; format != nullptr; format = format->next) {
        const int score = formatScore(format, name);
        if (score > bestScore) {
            bestScore = score;
            best = format;
        }
    }
    return best;
}

int32_t Mux_initPrivate(MuxContext* context) {
    const MuxFormat* format = context->format;
    if (format->privateDataSize > 0) {
        context->privateData = Mux_allocZeroed(static_cast<size_t>(format->privateDataSize));
        if (context->privateData == nullptr) return MUX_ERR_NO_MEMORY;
    } else {
        context->privateData = nullptr;
    }
    if (format->configure != nullptr) {
        // A failure here leaves privateData allocated and attached to the context.
        const int32_t result = format->configure(context, nullptr);
        if (result < 0) return result;
    }
    return 0;
}

MuxStream* Mux_newStream(MuxContext* context, int32_t id) {
    if (context->streamCount >= MUX_MAX_STREAMS) return nullptr;
    MuxStream* stream = static_cast<MuxStream*>(Mux_allocZeroed(sizeof(MuxStream)));
    if (stream == nullptr) return nullptr;
    stream->codec.bitRate = MUX_DEFAULT_BIT_RATE;
    stream->codec.extraData = nullptr;
    stream->codec.frameInfo = nullptr;
    stream->codec.frameRate = MUX_DEFAULT_FRAME_RATE;
    stream->codec.frameRateBase = MUX_DEFAULT_FRAME_RATE_BASE;
    stream->id = id;
    stream->index = context->streamCount;
    context->streams[context->streamCount] = stream;
    context->streamCount++;
    return stream;
}

int32_t Mux_writeHeader(MuxContext* context) {
    // Set before the format's header writer runs, while the clocks are built from the context
    // after it, so a time base changed by that writer takes effect.
    context->timestampBits = MUX_TIMESTAMP_BITS;
    context->timeBaseNum = MUX_TIME_BASE_NUM;
    context->timeBaseDen = MUX_TIME_BASE_DEN;
    const int32_t result = context->format->writeHeader(context);
    if (result < 0) return result;
    for (int32_t i = 0; i < context->streamCount; ++i) {
        MuxStream* stream = context->streams[i];
        const int64_t base = context->timeBaseNum;
        if (stream->codec.mediaType == MEDIA_VIDEO) {
            Mux_initTimestamp(&stream->clock, base * stream->codec.frameRate);
        } else if (stream->codec.mediaType == MEDIA_AUDIO) {
            Mux_initTimestamp(&stream->clock, base * stream->codec.sampleRate);
        }
    }
    return 0;
}

int32_t Mux_writeFrame(MuxContext* context, int32_t streamIndex, const uint8_t* data, int32_t size) {
    MuxStream* stream = context->streams[streamIndex];
    // Only the stamp wraps, to 0 at 2^33; the stored clock keeps counting.
    const uint64_t mask = (uint64_t{1} << context->timestampBits) - 1;
    const int64_t timestamp = static_cast<int64_t>(static_cast<uint64_t>(stream->clock.value) & mask);
    const int32_t result = context->format->writePacket(context, streamIndex, data, size, timestamp);
    // A refused packet leaves the clock alone, so the next one gets the same timestamp.
    if (result < 0) return result;

    const CodecParams& codec = stream->codec;
    if (codec.mediaType == MEDIA_VIDEO) {
        // At 25 frames per second this adds 90000 over a denominator of 25, which is 3600 units a
        // frame.
        Mux_advanceTimestamp(&stream->clock, static_cast<int64_t>(context->timeBaseDen) * codec.frameRateBase);
    } else if (codec.mediaType == MEDIA_AUDIO) {
        int64_t samples = 0;
        // The format has already written the packet at this point; only the clock stays behind.
        if (!audioSamples(codec, size, &samples)) return MUX_ERR_NO_AUDIO_SAMPLES;
        Mux_advanceTimestamp(&stream->clock, static_cast<int64_t>(context->timeBaseDen) * samples);
    }
    return result;
}

void Mux_initTimestamp(TimestampFraction* fraction, int64_t den) {
    fraction->value = 0;
    // Starting half a unit up rounds value to the nearest unit: with den 32, an increment of 90000
    // makes 90016 / 32 = 2813, where the exact quotient is 2812.5.
    fraction->num = den >> 1;
    fraction->den = den;
}

void Mux_advanceTimestamp(TimestampFraction* fraction, int64_t increment) {
    int64_t num = fraction->num + increment;
    if (fraction->den == 0) return;
    if (num >= fraction->den) {
        fraction->value += num / fraction->den;
        // The remainder is carried into the next advance, so rounding errors do not add up over a
        // long recording.
        num %= fraction->den;
    }
    fraction->num = num;
}
