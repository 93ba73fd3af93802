// Files that the recorders write through the library's public functions pass
// the inspector, and what it counts matches what was sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "frame_builder.h"
#include "inspect_run.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

struct Sent {
    uint32_t frames = 0;
    uint32_t keyFrames = 0;
    uint64_t videoBytes = 0;
    uint64_t audioBytes = 0;
};

// Records `count` frames 40 ms apart, a key frame every `keyEvery`, with
// `videoLength` (+ a little) video bytes and `audioLength` audio bytes each.
// False when the library has no record type of that name.
bool record(const char* type, const std::string& path, uint32_t count, uint32_t keyEvery, uint32_t videoLength,
            uint16_t audioLength, Sent& sent) {
    Zentap_init();
    RecordHandle* handle = Zentap_create(type);
    if (handle == nullptr) return false;
    EXPECT_EQ(Zentap_setRecordFileName(handle, path.c_str()), 0);
    const bool asf = std::string(type) == "asf";
    Zentap_setVideoFormat(handle, asf ? ZENTAP_VIDEO_MPEG4 : ZENTAP_VIDEO_H264, 352, 288, 25);
    Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    const uint16_t startTime[7] = {2026, 12, 23, 3, 9, 0, 0};
    EXPECT_EQ(Zentap_start(handle, ZENTAP_STREAM_AUDIO | ZENTAP_STREAM_VIDEO, startTime), ZENTAP_STARTED);
    for (uint32_t i = 0; i < count; ++i) {
        const bool key = i % keyEvery == 0;
        const uint32_t video = videoLength + (i % 5) * 3;
        const std::vector<uint8_t> block = makeFrameBlock(video, audioLength, 5000 + 40 * i, key);
        EXPECT_EQ(Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())), 0);
        ++sent.frames;
        sent.keyFrames += key ? 1 : 0;
        sent.videoBytes += video;
        sent.audioBytes += audioLength;
    }
    Zentap_stop(handle);
    Zentap_destroy(handle);
    return true;
}

struct Recording {
    const char* type;
    uint32_t count, keyEvery, videoLength;
    uint16_t audioLength;
};

void PrintTo(const Recording& r, std::ostream* out) { *out << r.type << " " << r.count << "x" << r.videoLength; }

class InspectRecordedTest : public ::testing::TestWithParam<Recording> {};

TEST_P(InspectRecordedTest, RecordingIsConsistentAndCountsMatch) {
    const Recording& p = GetParam();
    TempDir dir;
    const std::string path = dir.file(std::string("rec.") + p.type);
    Sent sent;
    if (!record(p.type, path, p.count, p.keyEvery, p.videoLength, p.audioLength, sent)) {
        GTEST_SKIP() << "no \"" << p.type << "\" record type in this build";
    }
    const InspectOutcome r = inspectPath(path, true);
    ASSERT_EQ(r.status, INSPECT_CONSISTENT) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    const std::string type = p.type;
    if (type == "qrf") {
        EXPECT_EQ(json["details"]["records"], sent.frames);
        EXPECT_EQ(json["details"]["keyFrames"], sent.keyFrames);
        EXPECT_EQ(json["details"]["videoBytes"], sent.videoBytes);
        EXPECT_EQ(json["details"]["audioBytes"], sent.audioBytes);
        EXPECT_EQ(json["indexes"][0]["fields"]["entries"], sent.keyFrames);
    } else if (type == "asf") {
        // Streams in stream-number order: audio 1, video 2.
        EXPECT_EQ(json["streams"][0]["fields"]["bytes"], sent.audioBytes);
        EXPECT_EQ(json["streams"][1]["fields"]["bytes"], sent.videoBytes);
        EXPECT_EQ(json["streams"][1]["fields"]["mediaObjects"], sent.frames);
        EXPECT_EQ(json["details"]["videoKeyFrames"], sent.keyFrames);
        // The preroll, then every frame with its 40 ms of display time.
        EXPECT_EQ(json["details"]["playDurationMs"], 40 * sent.frames + 200);
    } else {
        EXPECT_EQ(json["streams"][0]["fields"]["chunks"], sent.frames);
        EXPECT_EQ(json["streams"][0]["fields"]["bytes"], sent.videoBytes);
        EXPECT_EQ(json["streams"][1]["fields"]["bytes"], sent.audioBytes);
        EXPECT_EQ(json["indexes"][0]["fields"]["videoKeyFrames"], sent.keyFrames);
    }
}

// A camera whose frames stop for 3 s and whose clock then steps back a
// second and forward 24 days: empty avi chunks, silence and asf times and
// index entries are what the inspector expects of a consistent file.
TEST(InspectRecordedTimeline, GapsAndClockJumpsGiveConsistentFiles) {
    Zentap_init();
    for (const char* type : {"asf", "avi", "qrf"}) {
        TempDir dir;
        const std::string path = dir.file(std::string("jumps.") + type);
        RecordHandle* handle = Zentap_create(type);
        ASSERT_NE(handle, nullptr) << type;
        Zentap_setRecordFileName(handle, path.c_str());
        Zentap_setVideoFormat(handle, ZENTAP_VIDEO_H264, 352, 288, 25);
        Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        ASSERT_EQ(Zentap_start(handle, 0, nullptr), ZENTAP_STARTED) << type;
        const int64_t offsets[] = {0, 3000, 2000, 2000 + 24ll * 86400000};  // per run of 30 frames
        for (uint32_t i = 0; i < 120; ++i) {
            const uint32_t stamp = static_cast<uint32_t>(5000 + 40 * i + offsets[i / 30]);
            const std::vector<uint8_t> block = makeFrameBlock(100 + i, 320, stamp, i % 25 == 0);
            EXPECT_EQ(Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())), 0) << type;
        }
        Zentap_stop(handle);
        Zentap_destroy(handle);
        const InspectOutcome r = inspectPath(path);
        EXPECT_EQ(r.status, 0) << type << "\n" << r.out << r.err;
        EXPECT_LT(readFileBytes(path).size(), 200000u) << type;
    }
}

INSTANTIATE_TEST_SUITE_P(Recorders, InspectRecordedTest,
                         ::testing::Values(Recording{"qrf", 100, 25, 3000, 320}, Recording{"qrf", 1, 1, 10, 0},
                                           Recording{"asf", 100, 25, 3000, 320}, Recording{"asf", 12, 4, 30000, 320},
                                           Recording{"asf", 1, 1, 1000, 0}, Recording{"asf", 300, 7, 10, 16},
                                           Recording{"avi", 100, 25, 3001, 320}, Recording{"avi", 1, 1, 0, 0}));

}  // namespace
