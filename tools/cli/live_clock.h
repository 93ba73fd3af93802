// Timestamps of live input (record --live). The recording's timeline is the
// stream's own cadence (frame n at n frame intervals of the stream's rate),
// re-anchored to the arrival clock where the input shows the camera's real
// pace: a frame is never stamped later than the time it was read, nor
// earlier than it can have come in after a wait. In full:
//
//   - The first frame is at 0 ms. Each later one is at the cadence: the
//     anchor's time plus the stream's time of the frames since the anchor
//     (the first frame is the first anchor).
//   - A read that had to wait for its data (the input was empty when the
//     tool asked) shows when the camera sent: when it brings n pictures,
//     the first of them came in no earlier than
//         max(the wait's beginning, the read's return - (n - 1) intervals)
//     (the pictures of one write taken to have come one interval apart).
//     Where that lies after the cadence, the camera paused: the frame is
//     stamped there and becomes the anchor.
//   - Frames that were waiting in the pipe when the tool read them (it was
//     busy, stopped, or writing a segment out) came in at an unknown time:
//     they keep the cadence. So do those of a read that took a full pipe
//     holding more than one picture (its writer was held up), and those of
//     a read during which the tool was stopped (the reader tells both
//     apart from a wait; see EsReader).
//   - No frame is later than the read that brought it: where the cadence
//     would put it there, it is stamped at the read and becomes the anchor
//     (a camera faster than the rate keeps its real rate).
//   - Each frame is at least 1 ms after the one before (a new anchor too).
#ifndef ZENTAP_TOOL_LIVE_CLOCK_H
#define ZENTAP_TOOL_LIVE_CLOCK_H

#include <cstdint>

#include "cli/es_reader.h"
#include "cli/frame_rate.h"

namespace zentap_tool {

class LiveClock {
public:
    // The time of the next frame in milliseconds from the first, given the
    // read that brought it and the stream's rate.
    uint32_t stamp(const ReadTiming& read, FrameRate rate);

private:
    bool started_ = false;
    uint64_t origin_ = 0;  // monotonic milliseconds of time 0
    FrameRate rate_;
    uint64_t frames_ = 0;  // frames stamped
    uint64_t anchorIndex_ = 0;
    int64_t anchorMs_ = 0;
    int64_t lastMs_ = 0;
};

}  // namespace zentap_tool

#endif
