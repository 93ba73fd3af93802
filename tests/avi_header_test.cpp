// The AVI header: where every structure stands in a video-plus-audio file,
// the values the recorder's streams produce, and the variants (no streams,
// audio only, two video streams, audio rate reduction, preset tags).
#include <gtest/gtest.h>

#include "avi/riff_tags.h"
#include "avi_test_support.h"

using namespace avitest;

namespace {

struct Field {
    size_t offset;
    int width;            // 2 or 4 bytes, or 0 for a fourcc
    uint32_t value;       // for numbers
    const char* code;     // for fourccs
};

void expectFields(const std::vector<uint8_t>& b, const std::vector<Field>& fields) {
    for (const Field& f : fields) {
        SCOPED_TRACE("offset " + std::to_string(f.offset));
        ASSERT_LE(f.offset + 4, b.size());
        if (f.width == 0) {
            EXPECT_EQ(fourcc(b, f.offset), f.code);
        } else if (f.width == 2) {
            EXPECT_EQ(le16(b, f.offset), f.value);
        } else {
            EXPECT_EQ(le32(b, f.offset), f.value);
        }
    }
}

Field cc(size_t offset, const char* code) { return {offset, 0, 0, code}; }
Field u32(size_t offset, uint32_t value) { return {offset, 4, value, nullptr}; }
Field u16(size_t offset, uint16_t value) { return {offset, 2, value, nullptr}; }

class AviHeaderLayoutTest : public RecorderFixture {};

// Video stream 0 (352 x 288 MPEG-4 at 25 fps) and A-law stream 1 as the
// recorder sets them up.
TEST_F(AviHeaderLayoutTest, VideoAndAudioFileHasEveryStructureAtItsOffset) {
    videoAndAudio();
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    EXPECT_EQ(bytes().size(), 8850u);  // the header reaches the sink whole at start

    ASSERT_EQ(send(1000, 320, true), 0);
    AviFileRecord_stop(recorder);
    const std::vector<uint8_t>& b = bytes();
    expectFields(b, {
        cc(0, "RIFF"), cc(8, "AVI "), cc(12, "LIST"), u32(16, 8818), cc(20, "hdrl"),
        cc(24, "avih"), u32(28, 56),
        // the fields the trailer patched: total frames, each stream's length
        u32(48, 1), u32(140, 1), u32(4392, 320),
        // stream 0
        cc(88, "LIST"), u32(92, 4244), cc(96, "strl"), cc(100, "strh"), u32(104, 56),
        cc(164, "strf"), u32(168, 40), cc(212, "JUNK"), u32(216, 4120),
        u16(220, 4), u32(224, 0), cc(228, "00dc"),
        // stream 1
        cc(4340, "LIST"), u32(4344, 4222), cc(4348, "strl"), cc(4352, "strh"), u32(4356, 56),
        cc(4416, "strf"), u32(4420, 18), cc(4442, "JUNK"), u32(4446, 4120),
        u16(4450, 4), cc(4458, "01wb"),
        // OpenDML placeholder, still JUNK in a single-RIFF file
        cc(8570, "JUNK"), u32(8574, 260), cc(8578, "odml"), cc(8582, "dmlh"), u32(8586, 248), u32(8590, 0),
        // movie list and its first chunks
        cc(8838, "LIST"), cc(8846, "movi"), cc(8850, "00dc"), u32(8854, 1000), cc(9858, "01wb"), u32(9862, 320),
    });
    // The movie list ends where "idx1" begins, and RIFF spans the whole file.
    EXPECT_EQ(le32(b, 8842), 4u + 1008 + 328);
    EXPECT_EQ(fourcc(b, 8846 + 4 + 1008 + 328), "idx1");
    EXPECT_EQ(le32(b, 4), b.size() - 8);
}

TEST_F(AviHeaderLayoutTest, Mpeg4VideoAndAlawAudioHeaderValues) {
    videoAndAudio();
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    expectFields(bytes(), {
        // avih
        u32(32, 40000), u32(36, 58000), u32(40, 0), u32(44, 0x910), u32(48, 0), u32(52, 0), u32(56, 2),
        u32(60, 0x100000), u32(64, 352), u32(68, 288), u32(72, 0), u32(84, 0),
        // video strh
        cc(108, "vids"), cc(112, "MP4S"), u32(116, 0), u32(124, 0), u32(128, 1), u32(132, 25), u32(136, 0),
        u32(140, 0), u32(144, 0x100000), u32(148, 0xFFFFFFFF), u32(152, 304128),
        u16(156, 0), u16(158, 0), u16(160, 352), u16(162, 288),
        // BITMAPINFOHEADER
        u32(172, 40), u32(176, 352), u32(180, 288), u16(184, 1), u16(186, 24), cc(188, "MP4S"), u32(192, 304128),
        // audio strh
        cc(4360, "auds"), u32(4364, 1), u32(4380, 1), u32(4384, 8000), u32(4392, 0), u32(4396, 0x3000),
        u32(4400, 0xFFFFFFFF), u32(4404, 1), u32(4408, 0), u32(4412, 0),
        // WAVEFORMATEX
        u16(4424, 6), u16(4426, 1), u32(4428, 8000), u32(4432, 8000), u16(4436, 1), u16(4438, 8), u16(4440, 0),
    });
}

TEST_F(AviHeaderLayoutTest, H264VideoIsDeclaredAsH264) {
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_H264, 1280, 720, 30);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    expectFields(bytes(), {cc(112, "H264"), cc(188, "H264"), u32(32, 33333), u32(132, 30)});
}

class AviHeaderTest : public MuxFixture {};

TEST_F(AviHeaderTest, NoStreamsGiveMainHeaderOdmlPlaceholderAndMovieList) {
    ASSERT_EQ(writeHeader(), 0);
    const std::vector<uint8_t>& b = sink.image;
    expectFields(b, {u32(16, 336), u32(32, 0), u32(36, 0), u32(56, 0), u32(64, 0), u32(68, 0),
                     cc(88, "JUNK"), cc(96, "odml"), cc(356, "LIST"), cc(364, "movi")});
    EXPECT_EQ(b.size(), 368u);
}

TEST_F(AviHeaderTest, AudioOnlyHeaderHasNoFrameTimeOrPictureSize) {
    alaw();
    ASSERT_EQ(writeHeader(), 0);
    expectFields(sink.image, {u32(32, 0), u32(36, 8000), u32(56, 1), u32(64, 0), u32(68, 0), cc(108, "auds")});
}

TEST_F(AviHeaderTest, MainHeaderDescribesTheLastVideoStream) {
    video(352, 288, 25);
    alaw();
    video(70000, 480, 10);
    ASSERT_EQ(writeHeader(), 0);
    const std::vector<uint8_t>& b = sink.image;
    expectFields(b, {u32(32, 100000), u32(56, 3), u32(64, 70000), u32(68, 480)});
    // The third stream's list follows two 4252- and 4230-byte lists.
    const size_t strh = 88 + 4252 + 4230 + 12;
    expectFields(b, {cc(strh, "strh"), u32(strh + 8 + 24, 10), u16(strh + 8 + 52, 4464), u16(strh + 8 + 54, 480),
                     u32(strh + 64 + 8 + 4, 70000)});
}

TEST_F(AviHeaderTest, PresetVideoTagIsKept) {
    MuxStream* s = video();
    s->codec.codecTag = Riff_fourcc("XVID");
    ASSERT_EQ(writeHeader(), 0);
    expectFields(sink.image, {cc(112, "XVID"), cc(188, "XVID")});
}

TEST_F(AviHeaderTest, AudioWithoutWaveTagFailsTheHeader) {
    MuxStream* s = alaw();
    s->codec.codecId = CID_NONE;
    EXPECT_EQ(writeHeader(), -1);
    EXPECT_EQ(s->clock.den, 0);  // clocks are not started after a failed header
}

struct ScaleCase {
    int32_t frameSize, sampleRate, blockAlign, bitRate;
    uint32_t scale, rate;
    const char* name;
};

class AviAudioScaleTest : public MuxFixture, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(AviAudioScaleTest, ScaleAndRateAreReducedByTheirDivisor) {
    const ScaleCase& c = GetParam();
    MuxStream* s = alaw();
    s->codec.codecId = CID_MP2;
    s->codec.frameSize = c.frameSize;
    s->codec.sampleRate = c.sampleRate;
    s->codec.blockAlign = c.blockAlign;
    s->codec.bitRate = c.bitRate;
    ASSERT_EQ(writeHeader(), 0);
    expectFields(sink.image, {u32(128, c.scale), u32(132, c.rate)});
}

INSTANTIATE_TEST_SUITE_P(Cases, AviAudioScaleTest,
                         ::testing::Values(ScaleCase{1152, 44100, 0, 128000, 32, 1225, "fixedFrames"},
                                           ScaleCase{0, 0, 0, 0, 1, 0, "nothingKnown"},
                                           ScaleCase{0, 8000, 1, 64000, 1, 8000, "alawFromBitRate"},
                                           ScaleCase{0, 8000, 2, 128000, 1, 8000, "twoChannels"},
                                           ScaleCase{0, 44100, 4, 1411200, 1, 44100, "pcm16Stereo"}),
                         [](const ::testing::TestParamInfo<ScaleCase>& c) { return std::string(c.param.name); });

using AviHeaderDeathTest = AviHeaderTest;

TEST_F(AviHeaderDeathTest, UnknownMediaTypeAborts) {
    MuxStream* s = video();
    s->codec.mediaType = 2;
    // No bracket expressions: Windows builds of GoogleTest match death
    // messages with its simple regular expressions.
    EXPECT_DEATH(writeHeader(), "Abort at .*avi_header\\.cpp:");
}

}  // namespace
