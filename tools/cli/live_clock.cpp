/*
 * Turns the arrival of frames into millisecond stamps that strictly increase. The first call fixes
 * the origin and the first anchor; later calls take the cadence from the anchor, bound it by what
 * the read tells, and move the anchor when a bound took effect. Frames must come one call each, in
 * stream order, since they are counted here.
 */
#include "cli/live_clock.h"

#include <algorithm>

namespace zentap_tool {

namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;

}  // namespace

uint32_t LiveClock::stamp(const ReadTiming& read, FrameRate rate) {
    const uint32_t behind = read.frames > read.index ? read.frames - 1 - read.index : 0;
    if (!started_) {
        // Time 0 is when the first frame came in, as far as its read tells.
        const uint64_t before = FrameRate_timeOfFrame(rate, behind, kMillisecondsPerSecond);
        // At 25 fps, the first of 3 frames read after a 50 ms wait puts time 0 at 50 ms, not 80
        // ms, before the read.
        origin_ = read.ms - std::min(read.ms, read.waited ? std::min(before, read.waitedMs) : before);
        started_ = true;
        rate_ = rate;
        frames_ = 1;
        anchorIndex_ = 0;
        anchorMs_ = lastMs_ = 0;
        return 0;
    }
    const uint64_t index = frames_++;
    if (rate.num != rate_.num || rate.den != rate_.den) {
        // The rate came to be known later: the cadence goes on from the last frame.
        rate_ = rate;
        anchorIndex_ = index - 1;
        anchorMs_ = lastMs_;
    }
    const int64_t readAt = static_cast<int64_t>(read.ms) - static_cast<int64_t>(origin_);
    const int64_t cadence =
        anchorMs_ + static_cast<int64_t>(FrameRate_timeOfFrame(rate_, index - anchorIndex_, kMillisecondsPerSecond));
    int64_t at = cadence;
    if (read.waited && read.index == 0) {
        const int64_t waitBegan = readAt - static_cast<int64_t>(read.waitedMs);
        const int64_t oneWrite =
            readAt - static_cast<int64_t>(FrameRate_timeOfFrame(rate_, read.frames - 1, kMillisecondsPerSecond));
        at = std::max(cadence, std::max(waitBegan, oneWrite));
    }
    at = std::min(at, readAt);
    // Comes after the read's bound and so wins over it: stamps must increase even when frames
    // share a read time.
    at = std::max(at, lastMs_ + 1);
    if (at != cadence) {
        anchorIndex_ = index;
        anchorMs_ = at;
    }
    lastMs_ = at;
    return static_cast<uint32_t>(at);
}

}  // namespace zentap_tool
