// Builds frame blocks for tests: header, video bytes, audio bytes.
#ifndef ZENTAP_TESTS_FRAME_BUILDER_H
#define ZENTAP_TESTS_FRAME_BUILDER_H

#include <cstdint>
#include <vector>

#include "api/frame_block.h"

// A block whose video bytes are `videoFill` repeated (or a counting pattern
// when videoFill < 0) and whose audio bytes are `audioFill`.
inline std::vector<uint8_t> makeFrameBlock(uint32_t videoLength, uint16_t audioLength, uint32_t timestamp,
                                           bool keyFrame, int videoFill = -1, uint8_t audioFill = 0xD5,
                                           uint32_t prefix = 0, uint8_t spare = 0) {
    std::vector<uint8_t> block(FRAME_HEADER_SIZE + static_cast<size_t>(videoLength) + audioLength);
    FrameBlock_writeHeader(block.data(), prefix, videoLength, timestamp, audioLength, keyFrame ? 1 : 0, spare);
    for (uint32_t i = 0; i < videoLength; ++i) {
        block[FRAME_HEADER_SIZE + i] = videoFill < 0 ? static_cast<uint8_t>(i * 7 + timestamp) : static_cast<uint8_t>(videoFill);
    }
    for (uint32_t i = 0; i < audioLength; ++i) block[FRAME_HEADER_SIZE + videoLength + i] = audioFill;
    return block;
}

#endif
