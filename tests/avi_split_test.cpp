// Files that grow several RIFFs (with the split threshold lowered so that a
// few hundred kilobytes suffice): "AVIX" RIFFs, standard indexes at the end of
// every movie list, super-index entries, the activated OpenDML header, and
// "idx1" with the counts of the first split only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "avi_test_support.h"
#include "avi_read.h"

using namespace avitest;

namespace {

struct ThresholdCase {
    int64_t beyondFirstPacket;  // split size minus the RIFF's size after the first packet
    int riffCount;
    const char* name;
};

class AviSplitThresholdTest : public MuxFixture, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(AviSplitThresholdTest, SplitsOnlyBeyondTheThreshold) {
    MuxStream* v = video();
    ASSERT_EQ(writeHeader(), 0);
    ASSERT_EQ(packet(v, 100), 0);
    const int64_t riffSize = ByteWriter_tell(&context.writer) - 8;  // its data follows "RIFF" and the size
    SplitSizeGuard split(riffSize + GetParam().beyondFirstPacket);
    ASSERT_EQ(packet(v, 100), 0);
    AviSummary summary;
    verifyAvi(VectorBytes(finish()), &summary);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(summary.riffCount, GetParam().riffCount);
}

INSTANTIATE_TEST_SUITE_P(Cases, AviSplitThresholdTest,
                         ::testing::Values(ThresholdCase{0, 1, "atTheThresholdNoSplit"},
                                           ThresholdCase{-1, 2, "oneByteBeyondSplits"}),
                         [](const ::testing::TestParamInfo<ThresholdCase>& c) { return std::string(c.param.name); });

struct Sent {
    std::vector<uint32_t> videoSizes;
    std::vector<bool> videoKeys;
    std::vector<uint32_t> audioSizes;
};

class AviSplitRecordingTest : public RecorderFixture, public ::testing::WithParamInterface<bool> {
protected:
    // 120 blocks of odd and even video sizes, a key frame every 12th block,
    // with (or without) 320 bytes of A-law each.
    Sent record(bool withAudio) {
        Sent sent;
        sink.keepCallData = false;
        for (int k = 0; k < 120; ++k) {
            const uint32_t videoSize = 2500 + static_cast<uint32_t>(k * 37 % 1500);
            const bool key = k % 12 == 0;
            const uint16_t audioSize = withAudio ? 320 : 0;
            EXPECT_EQ(send(videoSize, audioSize, key), 0);
            sent.videoSizes.push_back(videoSize);
            sent.videoKeys.push_back(key);
            if (withAudio) sent.audioSizes.push_back(audioSize);
        }
        return sent;
    }
};

TEST_P(AviSplitRecordingTest, EveryRiffIsIndexedAndTheCountsAreComplete) {
    const bool withAudio = GetParam();
    videoAndAudio();
    SplitSizeGuard split(64 * 1024);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    const Sent sent = record(withAudio);
    AviFileRecord_stop(recorder);

    AviSummary summary;
    verifyAvi(VectorBytes(bytes()), &summary);
    ASSERT_FALSE(HasFailure());
    EXPECT_GE(summary.riffCount, 5);
    ASSERT_EQ(summary.streamCount, 2);

    ASSERT_EQ(summary.chunks[0].size(), sent.videoSizes.size());
    for (size_t k = 0; k < sent.videoSizes.size(); ++k) {
        EXPECT_EQ(summary.chunks[0][k].size, sent.videoSizes[k]) << k;
        EXPECT_EQ(summary.chunks[0][k].keyFrame, sent.videoKeys[k]) << k;
    }
    ASSERT_EQ(summary.chunks[1].size(), sent.audioSizes.size());
    for (const PacketChunk& p : summary.chunks[1]) EXPECT_EQ(p.size, 320u);

    // The OpenDML header carries the final total; "idx1", the stream lengths
    // and the main header keep the counts of the first RIFF.
    EXPECT_TRUE(summary.odmlList);
    EXPECT_EQ(summary.odmlTotalFrames, 120u);
    uint32_t firstVideo = 0;
    uint32_t firstAudioBytes = 0;
    for (const PacketChunk& p : summary.firstRiffChunks) {
        if (p.stream == 0) firstVideo++;
        else firstAudioBytes += p.size;
    }
    EXPECT_LT(firstVideo, 120u);
    EXPECT_EQ(summary.mainTotalFrames, firstVideo);
    EXPECT_EQ(summary.streamLengths[0], firstVideo);
    EXPECT_EQ(summary.streamLengths[1], firstAudioBytes);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAudio, AviSplitRecordingTest, ::testing::Bool());

using AviSplitLimitTest = MuxFixture;

TEST_F(AviSplitLimitTest, RiffsBeyondTheSuperIndexSlotsGoUnindexed) {
    MuxStream* v = video();
    ASSERT_EQ(writeHeader(), 0);
    sink.keepCallData = false;
    SplitSizeGuard split(0);  // every packet begins a RIFF, the first one too
    for (int k = 0; k < AVI_SUPER_INDEX_SLOTS + 10; ++k) ASSERT_EQ(packet(v, 16), 0);
    const std::vector<uint8_t>& b = finish();

    const std::vector<Chunk> riffs = chunksIn(b, 0, b.size());
    ASSERT_EQ(riffs.size(), static_cast<size_t>(AVI_SUPER_INDEX_SLOTS + 11));
    for (size_t r = 0; r < riffs.size(); ++r) {
        const std::vector<Chunk> top = childrenOf(b, riffs[r]);
        const Chunk& movi = top[r == 0 ? 1 : 0];
        ASSERT_EQ(movi.listType, "movi");
        EXPECT_EQ(chunksNamed(childrenOf(b, movi), "ix00").size(), r < AVI_SUPER_INDEX_SLOTS ? 1u : 0u) << r;
    }
    EXPECT_EQ(fourcc(b, 212), "indx");
    EXPECT_EQ(le32(b, 224), static_cast<uint32_t>(AVI_SUPER_INDEX_SLOTS));
}

TEST_F(AviSplitLimitTest, StreamAddedAfterTheHeaderLeavesTheHeaderAlone) {
    MuxStream* v = video();
    ASSERT_EQ(writeHeader(), 0);
    const std::vector<uint8_t> header = sink.image;
    MuxStream* late = video();  // not described by the header, so without a super index
    {
        SplitSizeGuard split(0);  // every packet begins a RIFF
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(packet(v, 16), 0);
            ASSERT_EQ(packet(late, 16), 0);
        }
    }
    const std::vector<uint8_t>& b = finish();

    // The RIFFs cover the file one after another.
    const std::vector<Chunk> riffs = chunksIn(b, 0, b.size());
    ASSERT_EQ(riffs.size(), 7u);
    for (size_t r = 0; r < riffs.size(); ++r) {
        EXPECT_EQ(riffs[r].id, "RIFF") << r;
        EXPECT_EQ(riffs[r].listType, r == 0 ? "AVI " : "AVIX") << r;
    }
    EXPECT_EQ(riffs.back().end(), b.size());
    // Outside its patch sites the header is as it was written at the start.
    struct Site {
        size_t at, width;
    };
    const Site patched[] = {
        {4, 4},                         // RIFF size
        {48, 4},                        // total frames
        {140, 4},                       // stream length
        {212, 4}, {224, 4},             // "indx", entries in use
        {244, 16 * 7},                  // super-index entries
        {4340, 4}, {4360, 4},           // "LIST", OpenDML total frames
        {4612, 4},                      // movie list size
    };
    ASSERT_EQ(header.size(), 4620u);
    std::vector<uint8_t> now(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(header.size()));
    std::vector<uint8_t> then = header;
    for (const Site& site : patched) {
        std::fill_n(now.begin() + static_cast<std::ptrdiff_t>(site.at), site.width, uint8_t{0});
        std::fill_n(then.begin() + static_cast<std::ptrdiff_t>(site.at), site.width, uint8_t{0});
    }
    EXPECT_TRUE(now == then);
    EXPECT_EQ(fourcc(b, 212), "indx");
    EXPECT_EQ(le32(b, 224), 7u);
}

}  // namespace
