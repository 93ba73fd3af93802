// Reading a caller's frame block: the 16-byte little-endian header and the
// positions of the video and audio bytes behind it. Blocks are never changed
// and no pointer into one is kept after the call that received it.
#ifndef ZENTAP_API_FRAME_BLOCK_H
#define ZENTAP_API_FRAME_BLOCK_H

#include <cstdint>

#include "platform/byte_order.h"
#include "zentap.h"

struct FrameBlockView {
    uint32_t prefix;
    uint32_t videoLength;
    uint32_t timestamp;
    uint16_t audioLength;
    uint8_t keyFrameFlag;
    uint8_t spare;
    const uint8_t* video;  // videoLength bytes right after the header
    const uint8_t* audio;  // audioLength bytes right after the video
};

inline FrameBlockView FrameBlock_parse(const void* block) {
    const uint8_t* p = static_cast<const uint8_t*>(block);
    FrameBlockView v;
    v.prefix = Bytes_getLe32(p);
    v.videoLength = Bytes_getLe32(p + 4);
    v.timestamp = Bytes_getLe32(p + 8);
    v.audioLength = Bytes_getLe16(p + 12);
    v.keyFrameFlag = p[14];
    v.spare = p[15];
    v.video = p + FRAME_HEADER_SIZE;
    v.audio = v.video + v.videoLength;
    return v;
}

// The length a well-formed block has, computed without 32-bit wrap-around.
inline int64_t FrameBlock_expectedLength(const FrameBlockView& v) {
    return static_cast<int64_t>(FRAME_HEADER_SIZE) + v.videoLength + v.audioLength;
}

// Checks a caller's block before anything of it is read: the length argument
// must cover the 16-byte header and the video and audio lengths that header
// claims. Bytes beyond that are ignored. Returns 0, or ZENTAP_ERR_BLOCK_LENGTH
// for a negative length, one below 16, or one short of the header's claim.
inline int32_t FrameBlock_check(const void* block, int32_t length) {
    if (length < FRAME_HEADER_SIZE) return ZENTAP_ERR_BLOCK_LENGTH;
    const int64_t claimed = FrameBlock_expectedLength(FrameBlock_parse(block));
    return claimed > length ? ZENTAP_ERR_BLOCK_LENGTH : 0;
}

// Writes a frame-block header (used by tests, tools and benchmarks).
inline void FrameBlock_writeHeader(uint8_t* out, uint32_t prefix, uint32_t videoLength,
                                   uint32_t timestamp, uint16_t audioLength, uint8_t keyFrameFlag,
                                   uint8_t spare) {
    Bytes_putLe32(out, prefix);
    Bytes_putLe32(out + 4, videoLength);
    Bytes_putLe32(out + 8, timestamp);
    Bytes_putLe16(out + 12, audioLength);
    out[14] = keyFrameFlag;
    out[15] = spare;
}

#endif
