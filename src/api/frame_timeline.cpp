/*
 * Keeps a running position by adding each timestamp's step from the previous one, so frames must
 * be placed in recording order.
 */
#include "api/frame_timeline.h"

uint64_t FrameTimeline_place(FrameTimeline* timeline, uint32_t timestamp, uint32_t intervalMs) {
    if (!timeline->started) {
        timeline->started = true;
        timeline->lastTimestamp = timestamp;
        timeline->position = 0;
        timeline->end = 0;
        return 0;
    }
    // The signed step, modulo 2^32, without relying on a narrowing conversion.
    const uint32_t forward = timestamp - timeline->lastTimestamp;
    // From 1000 to 900, forward is 4294967196 and backward 100: a step back within the jitter
    // limit.
    const bool back = forward > 0x80000000u;
    const uint32_t backward = 0u - forward;
    timeline->lastTimestamp = timestamp;
    if ((back && backward > FRAME_TIMELINE_JITTER_MS) || (!back && forward > FRAME_TIMELINE_MAX_GAP_MS)) {
        timeline->position += intervalMs;
    } else if (back) {
        // Clamped at 0, as the unsigned position would wrap. The end stays at its earlier maximum.
        timeline->position = backward < timeline->position ? timeline->position - backward : 0;
    } else {
        timeline->position += forward;
    }
    if (timeline->position > timeline->end) timeline->end = timeline->position;
    return timeline->position;
}
