// Codec tag tables and the stream-format structures of a "strf" chunk,
// compared byte for byte.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "api/sink.h"
#include "avi/alloc_lock.h"
#include "avi/avi_protocol.h"
#include "avi/riff_tags.h"
#include "avi_test_support.h"
#include "recording_sink.h"

namespace {

// Packs the first character into the lowest byte, so "H264" becomes 0x34363248 and a little-endian
// write puts the letters back in reading order. The inner cast to uint8_t keeps a negative char
// from spreading its sign bits over the other bytes. The string must have at least four
// characters.
uint32_t fourcc(const char* code) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

// The caller's type codes as an avi file carries them: the video's fourcc in
// the stream header and the bitmap header, the audio's format tag in the
// wave format, read from the chunks of a recorded file.
TEST(RiffTags, CallersTypeCodesComeOutInTheStreamHeadersOfTheFile) {
    struct Case {
        uint32_t videoType;
        const char* fourcc;
    };
    // Each type code gets a recorder and sink of its own, so the second file holds nothing of the
    // first.
    for (const Case& c : {Case{ZENTAP_VIDEO_MPEG4, "MP4S"}, Case{ZENTAP_VIDEO_H264, "H264"}}) {
        SCOPED_TRACE(c.fourcc);
        Zentap_init();
        RecordHandle* handle = Zentap_create("avi");
        ASSERT_NE(handle, nullptr);
        RecordingSink sink;
        // The recorder is given the sink's address, so the sink must stay alive until
        // Zentap_destroy below. No file name is set; the avi bytes are taken from the sink's
        // image.
        Zentap_setCallBackFun(handle, RecordingSink::callback, &sink, 0);
        Zentap_setVideoFormat(handle, c.videoType, 352, 288, 25);
        Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        ASSERT_EQ(Zentap_start(handle, 0, nullptr), ZENTAP_STARTED);
        const std::vector<uint8_t> block = makeFrameBlock(100, 320, 0, true);
        ASSERT_EQ(Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())), 0);
        // The image is examined only after the handle is gone, so whatever closing the recording
        // writes or rewrites is already in it.
        Zentap_destroy(handle);

        const std::vector<uint8_t>& b = sink.image;
        // The walk goes from the outermost chunk to its first child, the "hdrl" list, and from
        // there to the stream lists. Each ASSERT guards the indexing that follows it, since a
        // fatal failure leaves the test before an empty vector is read.
        const std::vector<avitest::Chunk> top = avitest::chunksIn(b, 0, b.size());
        ASSERT_FALSE(top.empty());
        const std::vector<avitest::Chunk> riff = avitest::childrenOf(b, top[0]);
        ASSERT_FALSE(riff.empty());
        ASSERT_EQ(riff[0].listType, "hdrl");
        std::vector<avitest::Chunk> streams;
        for (const avitest::Chunk& chunk : avitest::childrenOf(b, riff[0])) {
            // Other children of "hdrl" are passed over; the order of those kept matters, as index
            // 0 must be the video and index 1 the audio.
            if (chunk.listType == "strl") streams.push_back(chunk);
        }
        ASSERT_EQ(streams.size(), 2u);
        const std::vector<avitest::Chunk> video = avitest::childrenOf(b, streams[0]);
        const std::vector<avitest::Chunk> audio = avitest::childrenOf(b, streams[1]);
        ASSERT_GE(video.size(), 2u);
        ASSERT_GE(audio.size(), 2u);
        ASSERT_EQ(video[0].id, "strh");
        ASSERT_EQ(video[1].id, "strf");
        // A "strh" chunk starts with the stream type, followed by the handler at byte 4. In "strf"
        // the compression field is at byte 16, after size, width and height (4 bytes each) and
        // planes and bit count (2 each).
        EXPECT_EQ(avitest::fourcc(b, video[0].dataPos()), "vids");
        EXPECT_EQ(avitest::fourcc(b, video[0].dataPos() + 4), c.fourcc) << "strh handler";
        EXPECT_EQ(avitest::fourcc(b, video[1].dataPos() + 16), c.fourcc) << "strf compression";
        ASSERT_EQ(audio[0].id, "strh");
        ASSERT_EQ(audio[1].id, "strf");
        EXPECT_EQ(avitest::fourcc(b, audio[0].dataPos()), "auds");
        // The format tag is the first 16-bit field of the wave format.
        EXPECT_EQ(avitest::le16(b, audio[1].dataPos()), 6u) << "A-law format tag";
    }
}

// Looks up ids with and without a row in both tables, then checks that the search ends at a
// table's end row.
TEST(RiffFindTag, GivesTheFirstRowOfEachId) {
    struct Expected {
        CodecId id;
        const char* tag;  // null: no row
    };
    const Expected video[] = {
        {33, "H264"}, {4, "H263"},  {20, "H263"}, {21, "I263"}, {13, "MP4S"}, {17, "DIV3"}, {16, "MP42"},
        {15, "MPG4"}, {18, "WMV1"}, {19, "WMV2"}, {25, "dvsd"}, {1, "mpg1"},  {10, "MJPG"}, {12, "LJPG"},
        {31, "HFYU"}, {32, "CYUV"}, {14, "Y422"}, {34, "IV31"}, {35, "VP31"}, {38, "ASV1"}, {39, "ASV2"},
        {42, "VCR1"}, {40, "FFV1"}, {48, "Xxan"}, {56, nullptr}, {0, nullptr}, {2, nullptr}, {99, nullptr},
    };
    for (const Expected& e : video) {
        SCOPED_TRACE(e.id);
        // A lookup without a match gives 0, which is why a null expectation is compared with 0.
        EXPECT_EQ(Riff_findTag(RIFF_VIDEO_TAGS, e.id), e.tag != nullptr ? fourcc(e.tag) : 0u);
    }
    // Every row's id is found, and the tag found is that of the id's first row.
    for (int i = 0; i < RIFF_VIDEO_TAG_COUNT; ++i) {
        // This goes the other way, from the table to the expectations: a video row whose id is
        // absent above, or listed there with null, fails. A new video id therefore needs an entry
        // in the list.
        bool listed = false;
        for (const Expected& e : video) listed = listed || (e.id == RIFF_VIDEO_TAGS[i].id && e.tag != nullptr);
        EXPECT_TRUE(listed) << "id " << RIFF_VIDEO_TAGS[i].id << " of row " << i << " has an expectation";
    }

    // The last three entries expect 0. Id 13 is "MP4S" in the video table but yields nothing here,
    // so the result depends on the table passed in.
    const RiffTag audio[] = {
        {6, 0x50}, {7, 0x55}, {9, 0x2000}, {49, 1},    {54, 1},     {56, 6},  {55, 7},
        {63, 2},   {58, 0x11}, {60, 0x61}, {59, 0x62}, {27, 0x160}, {28, 0x161},
        {13, 0},   {50, 0},   {0, 0},
    };
    for (const RiffTag& e : audio) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(Riff_findTag(RIFF_AUDIO_TAGS, e.id), e.tag);
    }
    // Id 0 marks the end, so the row for 13 behind it must not be reached; finding it would return
    // 5 instead of 0.
    const RiffTag empty[] = {{0, 0}, {13, 5}};
    EXPECT_EQ(Riff_findTag(empty, 13), 0u) << "the end row stops the search";
}

// Runs a stream-format writer into a recording sink and returns the bytes.
class StreamFormatTest : public ::testing::Test {
protected:
    // GoogleTest runs this once per suite, and both StreamFormatTest and the derived
    // WaveFormatTest use it in one process, so the lock is created only if it does not exist yet.
    // The protocol must be registered before SetUp opens "avi:".
    static void SetUpTestSuite() {
        if (AllocLock == nullptr) AllocLock_create();
        Protocol_register(AviProtocol_descriptor());
    }
    void SetUp() override {
        // The writer has to be open before the sink is bound to it. A failed open is fatal here,
        // and GoogleTest then skips the test body.
        ASSERT_EQ(ByteWriter_open(&writer, "avi:", PROTO_WRITE), 0);
        AviProtocol_bindSink(&writer, &binding);
    }
    void TearDown() override { ByteWriter_close(&writer); }

    // Flushes first, so bytes still held by the writer reach the sink. The result is a copy of
    // everything written since SetUp, not just since the previous call.
    std::vector<uint8_t> written() {
        ByteWriter_flush(&writer);
        return sink.image;
    }

    RecordingSink sink;
    // Holds the address of the sink member; both live as long as the fixture, and so beyond the
    // close in TearDown.
    SinkBinding binding{RecordingSink::callback, &sink, 0, nullptr};
    ByteWriter writer{};
};

// Fields not set here stay zero, notably codecTag, so the writer has to look the tag up from the
// codec id.
CodecParams audioParams(CodecId id, int32_t channels, int32_t sampleRate, int32_t bitRate, int32_t blockAlign) {
    CodecParams c{};
    c.mediaType = MEDIA_AUDIO;
    c.codecId = id;
    c.channels = channels;
    c.sampleRate = sampleRate;
    c.bitRate = bitRate;
    c.blockAlign = blockAlign;
    return c;
}

// The bytes are the complete expected structure, and the first two must be the format tag because
// the test rebuilds the tag from them.
struct WaveCase {
    const char* name;
    CodecParams codec;
    std::vector<uint8_t> bytes;
};

// A case prints as its name, which keeps the test's name short.
void PrintTo(const WaveCase& c, std::ostream* out) { *out << c.name; }

class WaveFormatTest : public StreamFormatTest, public ::testing::WithParamInterface<WaveCase> {};

TEST_P(WaveFormatTest, WritesTheStructureForTheCodec) {
    // Works on a copy, because the writer stores the tag it finds in codecTag and the parameter is
    // const.
    CodecParams codec = GetParam().codec;
    const std::vector<uint8_t>& expected = GetParam().bytes;
    // The return value is the number of bytes written, extra fields included: 18 for A-law, 18 +
    // 22 = 40 for mp2, 18 + 12 = 30 for mp3.
    EXPECT_EQ(Riff_writeWaveFormatEx(&writer, &codec), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(codec.codecTag, static_cast<uint32_t>(expected[0] | expected[1] << 8)) << "the tag found is kept";
}

// Bytes 16 and 17 of each structure count the extra bytes after them. Bytes per second is bitRate
// / 8 for the compressed codecs, such as 128000 / 8 = 16000 (0x3E80) for mp3, but sample rate
// times block alignment for PCM: pcmU8 has bit rate 0 and still gets 11025 * 3 = 33075 (0x8133).
// In mp2Mono the stored alignment 7 is replaced by 1.
INSTANTIATE_TEST_SUITE_P(
    Codecs, WaveFormatTest,
    ::testing::Values(
        // 16-bit PCM, 2 channels: block alignment 4 worked out, bytes per second from it.
        WaveCase{"pcm16", audioParams(49, 2, 44100, 1411200, 0),
                 {0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00,
                  0x00, 0x00}},
        // 8-bit PCM with a stored block alignment used unchanged.
        WaveCase{"pcmU8", audioParams(54, 1, 11025, 0, 3),
                 {0x01, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x33, 0x81, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00,
                  0x00, 0x00}},
        // The recorder's A-law stream.
        WaveCase{"alaw", audioParams(56, 1, 8000, 64000, 1),
                 {0x06, 0x00, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00,
                  0x00, 0x00}},
        WaveCase{"mp2", audioParams(6, 2, 48000, 192000, 0),
                 {0x50, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0xC0, 0x5D, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                  22, 0x00,   0x02, 0x00, 0x00, 0xEE, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        WaveCase{"mp2Mono", audioParams(6, 1, 32000, 64000, 7),
                 {0x50, 0x00, 0x01, 0x00, 0x00, 0x7D, 0x00, 0x00, 0x40, 0x1F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                  22, 0x00,   0x02, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        WaveCase{"mp3", audioParams(7, 2, 44100, 128000, 0),
                 {0x55, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                  12, 0x00,   0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x80, 0x04, 0x01, 0x00, 0x71, 0x05}},
        // IMA ADPCM, 1 channel, 512-byte blocks: ((512 - 4) / 4) * 8 + 1 = 1017 samples per block.
        WaveCase{"imaAdpcm", audioParams(58, 1, 22050, 88200, 512),
                 {0x11, 0x00, 0x01, 0x00, 0x22, 0x56, 0x00, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x00, 0x02, 0x04, 0x00,
                  0x02, 0x00, 0xF9, 0x03}},
        // Without channels no block size per channel exists: 0 samples per block.
        WaveCase{"imaAdpcmNoChannels", audioParams(58, 0, 22050, 88200, 256),
                 {0x11, 0x00, 0x00, 0x00, 0x22, 0x56, 0x00, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00,
                  0x02, 0x00, 0x00, 0x00}},
        // Microsoft ADPCM: plain structure, no coefficient table; (2 * 4) >> 3 = 1.
        WaveCase{"msAdpcm", audioParams(63, 2, 44100, 352800, 0),
                 {0x02, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00,
                  0x00, 0x00}}),
    [](const ::testing::TestParamInfo<WaveCase>& param) { return std::string(param.param.name); });

// CID_MPEG4 has no audio tag, so only a preset codecTag lets the writer succeed; with codecTag 0
// it must return -1.
TEST_F(StreamFormatTest, APresetAudioTagIsKeptAndAMissingOneWritesNothing) {
    CodecParams preset = audioParams(CID_MPEG4, 1, 8000, 64000, 0);
    preset.codecTag = 0x1234;
    EXPECT_EQ(Riff_writeWaveFormatEx(&writer, &preset), 18);
    const std::vector<uint8_t> bytes = written();
    ASSERT_EQ(bytes.size(), 18u);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
    EXPECT_EQ(preset.codecTag, 0x1234u);

    CodecParams unknown = audioParams(CID_MPEG4, 1, 8000, 64000, 0);
    // The position is compared around the failing call because a refused codec must not leave part
    // of a structure in the stream.
    const int64_t before = ByteWriter_tell(&writer);
    EXPECT_EQ(Riff_writeWaveFormatEx(&writer, &unknown), -1);
    EXPECT_EQ(ByteWriter_tell(&writer), before);
    EXPECT_EQ(unknown.codecTag, 0u);
}

// RIFF data is aligned to even sizes: 40 header bytes and 3 extra bytes make 43, and the pad byte
// brings the output to 44. bitCount stays zero here, which selects the default of 24.
TEST_F(StreamFormatTest, BitmapHeaderWithOddExtraDataIsPadded) {
    uint8_t extra[3] = {0xA1, 0xA2, 0xA3};
    CodecParams codec{};
    codec.width = 352;
    codec.height = 288;
    codec.codecTag = fourcc("H264");
    codec.extraData = extra;
    codec.extraDataSize = 3;
    Riff_writeBitmapInfoHeader(&writer, &codec);
    const std::vector<uint8_t> expected = {
        43,  0,   0,   0,     // biSize counts the extra data, not the pad
        0x60, 0x01, 0, 0,     // 352
        0x20, 0x01, 0, 0,     // 288
        1,   0,   24,  0,     // planes, 24 bits when none is given
        'H', '2', '6', '4',   //
        0x00, 0xA4, 0x04, 0,  // 352 * 288 * 3 = 304128
        0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0xA1, 0xA2, 0xA3, 0,  // extra data and one zero pad byte
    };
    EXPECT_EQ(written(), expected);
}

// The image size is 16 * 2 * 3 = 96 although bitCount is 12, so the bit count given is written to
// its field but does not enter the size. The unset codecTag comes out as four zero bytes of
// compression.
TEST_F(StreamFormatTest, BitmapHeaderWithoutExtraDataIsFortyBytes) {
    CodecParams codec{};
    codec.width = 16;
    codec.height = 2;
    codec.bitCount = 12;
    Riff_writeBitmapInfoHeader(&writer, &codec);
    const std::vector<uint8_t> expected = {
        40, 0, 0, 0, 16, 0, 0, 0, 2, 0, 0, 0, 1, 0, 12, 0, 0, 0, 0, 0, 96, 0, 0, 0,
        0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,
    };
    EXPECT_EQ(written(), expected);
}

}  // namespace
