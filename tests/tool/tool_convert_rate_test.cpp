// The frame rate convert gives a qrf recording, from its frames' timestamps:
// a camera's own rate, whatever gaps and clock jumps the recording holds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cli/convert.h"

namespace {

using zentap_tool::FrameIntervals;

// Timestamps of `frames` frames at `fps` from `first`, rounded to whole
// milliseconds, with `gapMs` added from frame `gapAt` on.
std::vector<uint32_t> camera(double fps, uint32_t frames, uint32_t first = 0, uint32_t gapAt = 0,
                             uint32_t gapMs = 0) {
    std::vector<uint32_t> stamps;
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t t = first + static_cast<uint32_t>(std::lround(i * 1000.0 / fps));
        stamps.push_back(gapAt != 0 && i >= gapAt ? t + gapMs : t);
    }
    return stamps;
}

TEST(ConvertFrameRate, TheMedianIntervalGivesTheCamerasRateRoundedUp) {
    struct Case {
        const char* name;
        std::vector<uint32_t> stamps;
        uint32_t fps;
    };
    std::vector<uint32_t> jitter = camera(25, 500, 123456);
    for (size_t i = 0; i < jitter.size(); ++i) jitter[i] += static_cast<uint32_t>((i * 7919) % 21) - 10;
    const Case cases[] = {
        {"25 fps", camera(25, 250), 25},
        {"30 fps, stamped in whole ms", camera(30, 300), 30},
        {"7 fps", camera(7, 70), 7},
        // 10 s of frames and a 3 s dropout: the old duration fit gave 19 fps.
        {"25 fps with a 3 s gap", camera(25, 250, 0, 125, 3000), 25},
        // A 24.7 fps camera plays at 25 with a filled slot now and then; at
        // 24 its frames would come early and play ever later.
        {"24.7 fps", camera(24.7, 2000), 25},
        {"29.97 fps", camera(29.97, 2000), 30},
        {"25 fps with +-10 ms jitter", jitter, 25},
        {"a clock step back of 1 s", camera(25, 100, 5000, 50, 0u - 1000u), 25},
        {"a 32-bit wrap", camera(25, 100, 0xFFFFFF00u), 25},
        {"one frame", {1000}, 12},
        {"frames stamped alike", {1000, 1000, 1000}, 12},
    };
    for (const Case& c : cases) {
        FrameIntervals intervals;
        for (uint32_t t : c.stamps) intervals.add(t);
        EXPECT_EQ(intervals.frameRate(12), c.fps) << c.name;
    }
}

}  // namespace
