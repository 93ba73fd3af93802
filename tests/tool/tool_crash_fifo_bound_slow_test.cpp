// `zentap record` reading a FIFO fed at real time (a camera's stream at
// 64 kbit/s), killed with SIGKILL: it loses at most a second of frames and
// one more (asf: and the packet the recorder was filling, which a caller's
// sink receives only once it is full). Each kill takes the seconds the
// stream takes.
//
// With ZENTAP_CRASH_FIGURES set, the losses of ten kill points at 64 kbit/s,
// 512 kbit/s and 4 Mbit/s are measured and printed as well.
#include <gtest/gtest.h>

#include <cstdlib>

#include "crash_bound.h"

namespace {

using namespace crash_bound;

// Frames an asf packet of 12000 bytes holds at `rate` at most, beyond the
// second: the recorder hands a caller's sink whole packets only.
long packetFrames(const std::string& type, unsigned rate) {
    if (type != "asf") return 0;
    const long frameBytes = std::max<long>(rate / 8 / kFps, 64);
    return (12000 + frameBytes - 1) / frameBytes;
}

class ToolTimeBound : public ::testing::TestWithParam<const char*> {};

std::vector<long> losses(const std::string& type, unsigned rate, unsigned points) {
    TempDir dir;
    const Stream stream = makeStream(rate, 8);
    std::vector<long> lost;
    for (unsigned point = 0; point < points; ++point) {
        const size_t frames = 60 + 13 * point % 80;  // 2.4 to 5.5 s of stream
        const long loss = toolLoss(dir, type, stream, frames);
        EXPECT_GE(loss, 0) << type << " at " << rate << " bit/s, killed after " << frames << " frames";
        EXPECT_LE(loss, long{kFps} + 1 + packetFrames(type, rate))
            << type << " at " << rate << " bit/s, killed after " << frames << " frames";
        lost.push_back(loss);
    }
    std::sort(lost.begin(), lost.end());
    return lost;
}

TEST_P(ToolTimeBound, TheToolKilledWhileReadingAFifoLosesAtMostASecondOfFrames) {
    losses(GetParam(), 64000, 1);
    if (std::getenv("ZENTAP_CRASH_FIGURES") == nullptr) return;
    for (const unsigned rate : {64000u, 512000u, 4000000u}) {
        const std::vector<long> lost = losses(GetParam(), rate, 10);
        std::printf("tool from a FIFO, %s, %u kbit/s: frames lost median %ld, worst %ld (10 kills)\n", GetParam(),
                    rate / 1000, lost[lost.size() / 2], lost.back());
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ToolTimeBound, ::testing::Values("qrf", "avi", "asf"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
