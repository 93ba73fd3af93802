// The frames of the benchmarks begin as a camera's H.264 access units do:
// a start code and the NAL header of an IDR slice (key frames) or of a P
// slice, then picture data, which in a real stream holds no start code.
#ifndef ZENTAP_BENCH_CAMERA_FRAME_H
#define ZENTAP_BENCH_CAMERA_FRAME_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame_builder.h"

// A frame block of `videoBytes` (at least 5) video bytes so begun, then the
// pattern of makeFrameBlock, and `audioBytes` of audio.
inline std::vector<uint8_t> makeCameraFrameBlock(uint32_t videoBytes, uint16_t audioBytes, bool key) {
    std::vector<uint8_t> block = makeFrameBlock(videoBytes, audioBytes, 0, key);
    const uint8_t head[5] = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)};
    std::memcpy(block.data() + FRAME_HEADER_SIZE, head, sizeof head);
    return block;
}

#endif
