// The frames of the last pre-roll, kept in memory between events so that an
// event file can begin before its trigger: always from a key frame, the last
// one at or before the newest frame's time minus the pre-roll. Each frame is
// kept as its whole frame block (header, video, audio) in one byte buffer,
// its place in a table beside it; both are used from a moving front and
// moved down once the front passes their middle, so that after the first
// seconds no frame allocates.
//
// Memory: the frames of the pre-roll and of at most one group of pictures
// before it, 16 bytes of block header and 24 bytes of table a frame; the
// byte buffer grows by half when what is kept fills it and the room before
// its front is less than a quarter of it. A 4 Mbit/s stream at 25 fps with
// 10 s of pre-roll and a key frame every 2 s keeps up to 12 s of it, 6.1 MB,
// in buffers of 12.8 MB (bench/event_ring_bench.cpp measures both).
#ifndef ZENTAP_TOOL_EVENT_RING_H
#define ZENTAP_TOOL_EVENT_RING_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentap_tool {

struct RingFrame {
    size_t offset = 0;  // of its block in the buffer, from the buffer's start
    size_t videoLength = 0;
    uint16_t audioLength = 0;
    uint32_t timestamp = 0;
    bool keyFrame = false;
};

class EventRing {
public:
    explicit EventRing(uint32_t preRollMs) : preRollMs_(preRollMs) {}

    // Keeps a copy of a block: FRAME_HEADER_SIZE bytes of header, the video,
    // then the audio. Frames before the last key frame at or before
    // `timestamp` - pre-roll are let go.
    void push(const uint8_t* block, size_t videoLength, uint16_t audioLength, uint32_t timestamp, bool keyFrame);

    size_t size() const { return frames_.size() - head_; }
    const RingFrame& frame(size_t index) const { return frames_[head_ + index]; }
    uint8_t* block(size_t index) { return bytes_.data() + frames_[head_ + index].offset; }
    // The index of the last key frame at or before `time`, else of the
    // first key frame; size() when there is none.
    size_t startFor(uint32_t time) const;
    // The bytes of the frames kept, and of the buffers as allocated.
    size_t bytesKept() const { return size() == 0 ? 0 : used_ - frames_[head_].offset; }
    size_t bytesAllocated() const { return bytes_.capacity() + frames_.capacity() * sizeof(RingFrame); }

private:
    void dropFront(size_t count);
    // Moves the frames kept to the buffers' start.
    void compact();

    uint32_t preRollMs_;
    std::vector<uint8_t> bytes_;
    std::vector<RingFrame> frames_;
    size_t head_ = 0;  // the first frame kept
    size_t used_ = 0;  // bytes of the buffer in use, from its start
};

}  // namespace zentap_tool

#endif
