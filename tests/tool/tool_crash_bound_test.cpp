// A client of the library killed with SIGKILL at a low rate (64 kbit/s) loses
// at most a second of frames and one more: the default file sinks hold no
// byte longer than a second of stream time. Its blocks go as fast as it
// sends them, with timestamps 40 ms apart, so the test takes no real second.
//
// With ZENTAP_CRASH_FIGURES set, the losses of ten kill points at 64 kbit/s,
// 512 kbit/s and 4 Mbit/s are measured and printed as well.
#include <gtest/gtest.h>

#include <cstdlib>

#include "crash_bound.h"

namespace {

using namespace crash_bound;

class ClientTimeBound : public ::testing::TestWithParam<const char*> {};

// Kills after `points` spread block counts of a `seconds`-long stream at
// `rate`; every loss within the bound. Returns them sorted.
std::vector<long> losses(const std::string& type, unsigned rate, unsigned seconds, unsigned points) {
    TempDir dir;
    const Stream stream = makeStream(rate, seconds);
    const std::string source = dir.file("source.qrf");
    EXPECT_TRUE(makeSource(dir, stream, source));
    std::vector<long> lost;
    const long blocks = static_cast<long>(stream.frameEnds.size());
    for (unsigned point = 0; point < points; ++point) {
        // Spread over the recording, off any multiple of a second.
        const long killAfter = blocks * (2 * point + 1) / (2 * points) + (7 * point) % 20 + 3;
        const long loss = clientLoss(dir, type, source, killAfter);
        EXPECT_GE(loss, 0) << type << " at " << rate << " bit/s, killed after " << killAfter << " blocks";
        EXPECT_LE(loss, long{kFps} + 1) << type << " at " << rate << " bit/s, killed after " << killAfter << " blocks";
        lost.push_back(loss);
    }
    std::sort(lost.begin(), lost.end());
    return lost;
}

TEST_P(ClientTimeBound, AKilledClientLosesAtMostASecondOfFrames) {
    losses(GetParam(), 64000, 20, 3);
    if (std::getenv("ZENTAP_CRASH_FIGURES") == nullptr) return;
    for (const unsigned rate : {64000u, 512000u, 4000000u}) {
        const std::vector<long> lost = losses(GetParam(), rate, rate > 1000000 ? 20 : 40, 10);
        std::printf("library client, %s, %u kbit/s: frames lost median %ld, worst %ld (10 kills)\n", GetParam(),
                    rate / 1000, lost[lost.size() / 2], lost.back());
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ClientTimeBound, ::testing::Values("qrf", "avi", "asf"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
