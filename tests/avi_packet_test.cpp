// Packet chunks, the in-memory index and the single-RIFF trailer: pad bytes,
// "idx1" order and flags, stream lengths and total frames, index blocks.
#include <gtest/gtest.h>

#include "avi_test_support.h"
#include "avi_read.h"
#include "platform/fault_injection.h"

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
    const std::vector<uint8_t>& b = sink.image;
    EXPECT_EQ(le32(b, FIRST_CHUNK + 4), 1001u);
    EXPECT_EQ(b[FIRST_CHUNK + 8 + 1000], static_cast<uint8_t>(1001));
    EXPECT_EQ(b[FIRST_CHUNK + 8 + 1001], 0);
    EXPECT_EQ(fourcc(b, FIRST_CHUNK + 1010), "00dc");
    // Each packet reaches the sink before the call returns.
    EXPECT_EQ(b.size(), FIRST_CHUNK + 1010 + 28);
    // The indexes, which the structure check holds to the chunks, place the
    // second chunk after the first one's pad byte.
    AviSummary summary;
    verifyAvi(VectorBytes(finish()), &summary);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(summary.chunks[0].size(), 2u);
    EXPECT_EQ(summary.chunks[0][0].position, FIRST_CHUNK);
    EXPECT_EQ(summary.chunks[0][0].size, 1001u);
    EXPECT_EQ(summary.chunks[0][1].position, FIRST_CHUNK + 1010);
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

// The byte count is signed 32-bit and wraps; the trailer divides it, signed,
// by the block alignment for the stream's length.
TEST_F(AviPacketTest, AudioByteCountWrapsPastTwoGib) {
    MuxStream* a = alaw(2);
    ASSERT_EQ(writeHeader(), 0);
    state()->audioBytes[0] = INT32_MAX - 100;  // as after about a day and a half of stereo A-law
    ASSERT_EQ(packet(a, 320), 0);
    const std::vector<uint8_t>& b = finish();
    EXPECT_EQ(le32(b, 140), static_cast<uint32_t>((INT32_MIN + 219) / 2)) << "the stream's length";
}

// Index entries are kept in blocks of 16384: the packet after a full block
// is the first that needs memory (refused, it is not written; the next one
// tries again), and the file's index lists every packet written.
TEST_F(AviPacketTest, IndexGrowsByBlocksOf16384Entries) {
    MuxStream* v = video();
    ASSERT_EQ(writeHeader(), 0);
    sink.keepCallData = false;
    for (int k = 0; k < AVI_INDEX_BLOCK_ENTRIES - 1; ++k) ASSERT_EQ(packet(v, 2, k == 0), 0);
    Platform_failNextAllocations(1);
    EXPECT_EQ(packet(v, 2), 0) << "the last entry of the first block";
    EXPECT_LT(packet(v, 5), 0) << "the first entry of the second block";
    Platform_failNextAllocations(0);
    ASSERT_EQ(packet(v, 3), 0);
    AviSummary summary;
    verifyAvi(VectorBytes(finish()), &summary);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(summary.legacyEntries, static_cast<uint32_t>(AVI_INDEX_BLOCK_ENTRIES + 1));
    ASSERT_EQ(summary.chunks[0].size(), static_cast<size_t>(AVI_INDEX_BLOCK_ENTRIES + 1));
    const PacketChunk& last = summary.chunks[0].back();
    EXPECT_EQ(last.size, 3u);
    EXPECT_EQ(last.position, summary.chunks[0][0].position + 10u * AVI_INDEX_BLOCK_ENTRIES);
}

TEST_F(AviPacketTest, StreamsPastNineGetChunkIdsFromTheNextCharacters) {
    for (int k = 0; k < 10; ++k) alaw();
    MuxStream* v = video();
    MuxStream* a = alaw();
    ASSERT_EQ(writeHeader(), 0);
    const size_t moviPos = sink.image.size() - 4;  // the header ends with the movie list's type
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
