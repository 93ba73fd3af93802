// Places a recording's frames on its timeline from the caller's millisecond
// timestamps. Timestamps are unsigned 32-bit and wrap; the step from one
// frame to the next is read as a signed difference, so a wrap past 2^32 - 1
// is an ordinary small step forward.
//
// Cameras correct their clocks while they run. A step back by more than
// FRAME_TIMELINE_JITTER_MS, or forward by more than FRAME_TIMELINE_MAX_GAP_MS
// (longer than a camera outage lasts), is taken as a clock jump, not as
// time that passed: the frame is placed one frame interval after the
// previous one and later frames are measured from the new timestamps. A
// recording therefore never holds more than FRAME_TIMELINE_MAX_GAP_MS of
// silence, empty frames or index entries for one step of the clock.
#ifndef ZENTAP_API_FRAME_TIMELINE_H
#define ZENTAP_API_FRAME_TIMELINE_H

#include <cstdint>

enum : uint32_t {
    FRAME_TIMELINE_JITTER_MS = 250,           // a step back up to this much is jitter
    FRAME_TIMELINE_MAX_GAP_MS = 5 * 60 * 1000  // a step forward up to this much is a gap
};

struct FrameTimeline {
    bool started;            // a frame has been placed
    uint32_t lastTimestamp;  // the caller's timestamp of the latest frame
    uint64_t position;       // milliseconds from the first frame to the latest one
    uint64_t end;            // the largest position placed so far
};

inline void FrameTimeline_reset(FrameTimeline* timeline) { *timeline = FrameTimeline{}; }

// Places a frame stamped `timestamp` and returns its position in
// milliseconds from the first frame (0 for the first). `intervalMs` is the
// step taken across a clock jump: one frame interval of the recording.
uint64_t FrameTimeline_place(FrameTimeline* timeline, uint32_t timestamp, uint32_t intervalMs);

#endif
