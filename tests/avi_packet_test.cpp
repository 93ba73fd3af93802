// Packet chunks, the in-memory index and the single-RIFF trailer: pad bytes,
// "idx1" order and flags, stream lengths and total frames, index blocks.
#include <gtest/gtest.h>

#include "avi_test_support.h"
#include "avi_read.h"

using namespace avitest;

namespace {

constexpr size_t FIRST_CHUNK = 8850;  // after a video-plus-audio header

class AviPacketTest : public MuxFixture {};

TEST_F(AviPacketTest, OddPacketGetsAPadByteThatItsSizeDoesNotCount) {
    MuxStream* v = video();
    alaw();
    ASSERT_EQ(writeHeader(), 0);
    ASSERT_EQ(packet(v, 1001), 0);
    ASSERT_EQ(packet(v, 20), 0);
    const AviIndexTable& table = state()->streamIndex[0];
    EXPECT_EQ(table.blocks[0][0].offset, 4u);  // right after "movi"
    EXPECT_EQ(table.blocks[0][0].size, 1001u);
    EXPECT_EQ(table.blocks[0][1].offset, 4u + 1010);
    const std::vector<uint8_t>& b = sink.image;
    EXPECT_EQ(le32(b, FIRST_CHUNK + 4), 1001u);
    EXPECT_EQ(b[FIRST_CHUNK + 8 + 1000], static_cast<uint8_t>(1001));
    EXPECT_EQ(b[FIRST_CHUNK + 8 + 1001], 0);
    EXPECT_EQ(fourcc(b, FIRST_CHUNK + 1010), "00dc");
    // Each packet reaches the sink before the call returns.
    EXPECT_EQ(b.size(), FIRST_CHUNK + 1010 + 28);
}

TEST_F(AviPacketTest, LegacyIndexFollowsFileOrderWithKeyAndAudioFlags) {
    // Audio is stream 0, video stream 1; each block writes video first.
    MuxStream* a = alaw();
    MuxStream* v = video();
    ASSERT_EQ(writeHeader(), 0);
    const bool keys[] = {true, false, false, true};
    for (bool key : keys) {
        ASSERT_EQ(packet(v, 101, key), 0);
        ASSERT_EQ(packet(a, 40), 0);
    }
    AviSummary summary;
    verifyAvi(VectorBytes(finish()), &summary);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(summary.riffCount, 1);
    ASSERT_EQ(summary.firstRiffChunks.size(), 8u);
    for (size_t k = 0; k < 8; ++k) {
        const PacketChunk& p = summary.firstRiffChunks[k];
        EXPECT_EQ(p.stream, k % 2 == 0 ? 1 : 0) << k;
        EXPECT_EQ(p.keyFrame, k % 2 == 1 || keys[k / 2]) << k;
    }
    // The placeholders stay JUNK in a single-RIFF file.
    EXPECT_FALSE(summary.odmlList);
    EXPECT_EQ(summary.odmlTotalFrames, 0u);
}

struct LengthCase {
    bool audioFirst;
    CodecId audioCodec;
    int videoPackets;
    int audioPackets;
    int32_t audioPacketSize;
    uint32_t videoLength, audioLength, totalFrames;
    const char* name;
};

class AviLengthTest : public MuxFixture, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(AviLengthTest, LengthsAndTotalFramesArePatched) {
    const LengthCase& c = GetParam();
    MuxStream* a = nullptr;
    MuxStream* v = nullptr;
    if (c.audioFirst) a = alaw();
    v = video();
    if (!c.audioFirst) a = alaw();
    a->codec.codecId = c.audioCodec;
    if (c.audioCodec == CID_MP3) a->codec.blockAlign = 0;
    ASSERT_EQ(writeHeader(), 0);
    for (int k = 0; k < c.videoPackets; ++k) ASSERT_EQ(packet(v, 10, k % 10 == 0), 0);
    for (int k = 0; k < c.audioPackets; ++k) ASSERT_EQ(packet(a, c.audioPacketSize), 0);
    AviSummary summary;
    verifyAvi(VectorBytes(finish()), &summary);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(summary.streamLengths[static_cast<size_t>(v->index)], c.videoLength);
    EXPECT_EQ(summary.streamLengths[static_cast<size_t>(a->index)], c.audioLength);
    EXPECT_EQ(summary.mainTotalFrames, c.totalFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AviLengthTest,
    ::testing::Values(LengthCase{false, CID_ALAW, 250, 1250, 320, 250, 400000, 250, "alawBytesPerBlockAlign"},
                      LengthCase{false, CID_MP3, 250, 300, 417, 250, 300, 550, "mpegAudioFramesAddUp"},
                      LengthCase{true, CID_MP3, 250, 300, 417, 250, 300, 300, "audioFirstVideoSmaller"},
                      LengthCase{false, CID_ALAW, 0, 0, 0, 0, 0, 0, "nothingRecorded"}),
    [](const ::testing::TestParamInfo<LengthCase>& c) { return std::string(c.param.name); });

TEST_F(AviPacketTest, StreamAddedAfterTheHeaderStaysOutOfTheCounts) {
    MuxStream* v = video();
    ASSERT_EQ(writeHeader(), 0);
    MuxStream* late = video();  // the header has no length field for it
    for (int k = 0; k < 2; ++k) ASSERT_EQ(packet(v, 10), 0);
    for (int k = 0; k < 5; ++k) ASSERT_EQ(packet(late, 10), 0);
    const std::vector<uint8_t>& b = finish();
    EXPECT_EQ(le32(b, 140), 2u);  // the declared stream's length
    EXPECT_EQ(le32(b, 48), 2u);   // total frames of the declared streams only
}

TEST_F(AviPacketTest, AudioByteCountWrapsPastTwoGib) {
    MuxStream* a = alaw();
    ASSERT_EQ(writeHeader(), 0);
    state()->audioBytes[0] = INT32_MAX - 100;  // as after about three days of A-law
    ASSERT_EQ(packet(a, 320), 0);
    EXPECT_EQ(state()->audioBytes[0], INT32_MIN + 219);
}

TEST_F(AviPacketTest, IndexGrowsByBlocksOf16384Entries) {
    MuxStream* v = video();
    ASSERT_EQ(writeHeader(), 0);
    sink.keepCallData = false;
    for (int k = 0; k < AVI_INDEX_BLOCK_ENTRIES; ++k) ASSERT_EQ(packet(v, 2, k == 0), 0);
    const AviIndexTable& table = state()->streamIndex[0];
    EXPECT_EQ(table.capacity, AVI_INDEX_BLOCK_ENTRIES);
    ASSERT_EQ(packet(v, 3), 0);
    EXPECT_EQ(table.capacity, 2 * AVI_INDEX_BLOCK_ENTRIES);
    EXPECT_EQ(table.entryCount, AVI_INDEX_BLOCK_ENTRIES + 1);
    EXPECT_EQ(table.blocks[1][0].size, 3u);
    EXPECT_EQ(table.blocks[1][0].offset, 4u + 10u * AVI_INDEX_BLOCK_ENTRIES);
    AviSummary summary;
    verifyAvi(VectorBytes(finish()), &summary);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(summary.legacyEntries, static_cast<uint32_t>(AVI_INDEX_BLOCK_ENTRIES + 1));
    EXPECT_EQ(table.blocks, nullptr);  // the trailer released the index
    EXPECT_EQ(table.capacity, 0);
}

TEST_F(AviPacketTest, StreamsPastNineGetChunkIdsFromTheNextCharacters) {
    for (int k = 0; k < 10; ++k) alaw();
    MuxStream* v = video();
    MuxStream* a = alaw();
    ASSERT_EQ(writeHeader(), 0);
    const size_t moviPos = static_cast<size_t>(state()->moviPos);
    ASSERT_EQ(packet(v, 4), 0);
    ASSERT_EQ(packet(a, 4), 0);
    {
        SplitSizeGuard split(0);  // the next packet begins a second RIFF
        ASSERT_EQ(packet(v, 4), 0);
    }
    const std::vector<uint8_t>& b = finish();
    EXPECT_EQ(fourcc(b, moviPos), "movi");
    EXPECT_EQ(fourcc(b, moviPos + 4), "0:dc");
    EXPECT_EQ(fourcc(b, moviPos + 16), "0;wb");
    // The standard indexes of the first RIFF follow its packets.
    EXPECT_EQ(fourcc(b, moviPos + 28 + 10 * 32), "ix0:");
    EXPECT_EQ(fourcc(b, moviPos + 28 + 10 * 32 + 16), "0:dc");
    EXPECT_EQ(fourcc(b, moviPos + 28 + 11 * 32 + 8), "ix0;");
}

}  // namespace
