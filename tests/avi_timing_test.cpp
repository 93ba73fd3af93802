// Where the avi recorder puts frames in time. An AVI file has no timestamps:
// video chunk n plays at n / frame rate. The recorder keeps each frame at the
// time the caller stamped it by writing empty video chunks for the frame
// slots a camera skipped, fills the audio across a dropout with silence, and
// treats a clock that jumps as a discontinuity instead of filling across it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "api/frame_timeline.h"
#include "avi_test_support.h"
#include "avi_read.h"
#include "temp_dir.h"

using namespace avitest;

namespace {

struct Block {
    uint32_t timestamp;
    uint32_t videoLength;
    uint16_t audioLength;
    bool key;
};

class AviTimingTest : public RecorderFixture {
protected:
    // Records the blocks as H.264 320x240 at 25 fps with 8 kHz A-law audio
    // (or without audio) and returns the file's summary.
    AviSummary record(const std::vector<Block>& blocks, bool audio = true) {
        AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_H264, 320, 240, 25);
        if (audio) AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        EXPECT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
        for (const Block& b : blocks) {
            const std::vector<uint8_t> block = makeFrameBlock(b.videoLength, b.audioLength, b.timestamp, b.key);
            EXPECT_EQ(AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())), 0);
        }
        AviFileRecord_stop(recorder);
        AviSummary s;
        verifyAvi(VectorBytes(bytes()), &s);
        return s;
    }
};

// 60 frames from 123456 ms with +-10 ms of jitter, a key frame each second,
// odd and even sizes, 40 ms of audio each.
std::vector<Block> nominalRateBlocks() {
    const int jitter[] = {0, 10, -10, 5, -5, 0, 9, -9};
    std::vector<Block> blocks;
    for (uint32_t i = 0; i < 60; ++i) {
        blocks.push_back({static_cast<uint32_t>(123456 + static_cast<int>(i * 40) + jitter[i % 8]), (i * 37) % 500 + 1,
                          320, i % 25 == 0});
    }
    return blocks;
}

// Frames that arrive at the nominal rate give the bytes the recorder has
// always written: the file is compared with one recorded before frames were
// placed by their timestamps.
TEST_F(AviTimingTest, FramesAtTheNominalRateGiveTheSameBytesAsEver) {
    record(nominalRateBlocks());
    const std::vector<uint8_t> golden = readFileBytes(ZENTAP_SOURCE_DIR "/tests/golden/avi_nominal_rate.avi");
    if (bytes() != golden) {
        const std::string path = ZENTAP_BINARY_DIR "/avi_nominal_rate.actual.avi";
        writeFileBytes(path, bytes());
        FAIL() << "the recording differs from the golden file; it is in " << path;
    }
}

// A camera's frames: the timestamps it stamps and the times it really sent
// them at, in milliseconds from the first frame.
struct Camera {
    const char* name;
    std::vector<uint32_t> stamps;
    std::vector<uint32_t> sentAt;
    uint32_t emptyChunks;  // the frame slots the recorder fills
};

// Frames 40 ms apart; from frame 25 on the clock is off by `step` ms
// (`jump`: a clock correction, so the frames keep being 40 ms apart; else a
// dropout of that long).
Camera steady(const char* name, uint32_t first, int64_t step, bool jump, uint32_t emptyChunks) {
    Camera c{name, {}, {}, emptyChunks};
    for (uint32_t i = 0; i < 50; ++i) {
        const int64_t off = i >= 25 ? step : 0;
        c.stamps.push_back(static_cast<uint32_t>(first + static_cast<int64_t>(i) * 40 + off));
        c.sentAt.push_back(static_cast<uint32_t>(i * 40 + (jump ? 0 : off)));
    }
    return c;
}

Camera slowCamera() {
    Camera c{"24.7 fps against a header of 25", {}, {}, 0};
    for (uint32_t i = 0; i < 2000; ++i) {
        const uint32_t t = static_cast<uint32_t>(std::lround(i * 1000.0 / 24.7));
        c.stamps.push_back(5000 + t);
        c.sentAt.push_back(t);
    }
    c.emptyChunks = static_cast<uint32_t>(std::lround(c.sentAt.back() / 40.0)) - 1999;
    return c;
}

Camera jittery() {
    Camera c{"+-10 ms jitter", {}, {}, 0};
    auto jitter = [](uint32_t i) { return static_cast<int>((i * 7919u + 3u) % 21u) - 10; };
    for (uint32_t i = 0; i < 200; ++i) {
        const int at = static_cast<int>(i * 40) + jitter(i) - jitter(0);  // the first frame is time 0
        c.stamps.push_back(static_cast<uint32_t>(777 + at));
        c.sentAt.push_back(static_cast<uint32_t>(at));
    }
    return c;
}

// Chunk n of the video stream plays at n x 40 ms. Every frame's chunk plays
// within one frame interval of the time the frame was sent, the skipped slots hold empty non-key chunks, and
// A-law audio stays level with the video to the end.
TEST_F(AviTimingTest, EveryFrameKeepsItsTimeAndClockJumpsAreNotFilled) {
    const uint32_t hour = 3600000, day = 86400000;
    const Camera cameras[] = {
        steady("timestamps from 0", 0, 0, false, 0),
        steady("timestamps from 123456", 123456, 0, false, 0),
        steady("a 3 s gap", 1000, 3000, false, 75),
        steady("a 4 min gap, within the bound", 1000, 240000, false, 6000),
        steady("a step back of 1 s", 1000000, -1000, true, 0),
        steady("a step forward of 1 h", 1000000, hour, true, 0),
        steady("a step forward of 24 days", 1000000, 24ll * day, true, 0),
        steady("a 32-bit wrap", 4294966296u, 0, false, 0),
        jittery(),
        slowCamera(),
    };
    for (const Camera& c : cameras) {
        SCOPED_TRACE(c.name);
        sink.clear();
        TearDown();
        SetUp();
        std::vector<Block> blocks;
        uint64_t audioSent = 0;
        for (size_t i = 0; i < c.stamps.size(); ++i) {
            // The audio of each frame: 8000 samples a second, up to when the next frame was sent.
            const uint32_t until = i + 1 < c.sentAt.size() ? c.sentAt[i + 1] : c.sentAt[i] + 40;
            const uint16_t audio = static_cast<uint16_t>(until > c.sentAt[i] ? 8 * (until - c.sentAt[i]) : 0);
            blocks.push_back({c.stamps[i], 1 + static_cast<uint32_t>(i % 50), audio, i % 25 == 0});
            audioSent += audio;
        }
        const AviSummary s = record(blocks);
        ASSERT_EQ(s.chunks.size(), 2u);
        const std::vector<PacketChunk>& video = s.chunks[0];
        uint32_t empty = 0;
        size_t frame = 0;
        for (size_t n = 0; n < video.size(); ++n) {
            if (video[n].size == 0) {
                ++empty;
                EXPECT_FALSE(video[n].keyFrame) << n;
                continue;
            }
            ASSERT_LT(frame, c.sentAt.size());
            EXPECT_LT(std::abs(static_cast<double>(n) * 40.0 - c.sentAt[frame]), 40.0) << "frame " << frame;
            EXPECT_EQ(video[n].keyFrame, frame % 25 == 0) << "frame " << frame;
            ++frame;
        }
        EXPECT_EQ(frame, c.stamps.size()) << "no frame is dropped";
        EXPECT_EQ(empty, c.emptyChunks);
        EXPECT_EQ(s.streamLengths[0], video.size());
        uint64_t audioBytes = 0;
        for (const PacketChunk& a : s.chunks[1]) audioBytes += a.size;
        EXPECT_GE(audioBytes, audioSent);
        EXPECT_LT(std::abs(audioBytes / 8.0 - video.size() * 40.0), 40.0) << "audio and video end together";
    }
}

// Frames stamped ahead of their slot (a burst stamped alike) are never
// dropped: each takes the next chunk.
TEST_F(AviTimingTest, EarlyFramesAreKept) {
    std::vector<Block> blocks;
    for (uint32_t i = 0; i < 10; ++i) blocks.push_back({1000, 10 + i, 0, i == 0});
    for (uint32_t i = 1; i <= 5; ++i) blocks.push_back({1000 + i * 40, 20 + i, 0, false});
    const AviSummary s = record(blocks, false);
    ASSERT_EQ(s.chunks.size(), 1u);
    ASSERT_EQ(s.chunks[0].size(), blocks.size());
    for (size_t n = 0; n < blocks.size(); ++n) EXPECT_EQ(s.chunks[0][n].size, blocks[n].videoLength) << n;
}

}  // namespace
