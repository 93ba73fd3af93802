// The ASF header the recorder writes: object layout per stream mask, the
// provisional values of start, the final values of stop, and the stream
// descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf/asf_header_objects.h"
#include "asf_read.h"
#include "asf_session.h"

namespace {

const char* const kHeaderObject = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
const char* const kContentDescription = "75B22633-668E-11CF-A6D9-00AA0062CE6C";
const char* const kFileProperties = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
const char* const kHeaderExtension = "5FBF03B5-A92E-11CF-8EE3-00C00C205365";
const char* const kStreamProperties = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";
const char* const kAudioMedia = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";
const char* const kVideoMedia = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
const char* const kDataObject = "75B22636-668E-11CF-A6D9-00AA0062CE6C";

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<long>(offset),
                                bytes.begin() + static_cast<long>(offset + count));
}

struct ObjectAt {
    const char* guid;
    size_t offset;
    uint64_t size;
};

struct MaskLayout {
    int32_t mask;
    uint32_t headerLength;
    uint64_t headerObjectSize;
    uint32_t objectCount;
    std::vector<ObjectAt> objects;
};

class AsfHeaderLayout : public ::testing::TestWithParam<MaskLayout> {};

TEST_P(AsfHeaderLayout, ObjectsSitAtTheirOffsetsWithProvisionalValues) {
    const MaskLayout& m = GetParam();
    AsfSession s;
    s.video();
    s.audio();
    ASSERT_EQ(s.start(m.mask), 1);
    ASSERT_EQ(s.sink.calls.size(), 2u);
    const std::vector<uint8_t>& h = s.sink.calls[1].data;
    ASSERT_EQ(h.size(), m.headerLength);
    EXPECT_EQ(slice(h, 0, 16), guidBytes(kHeaderObject));
    EXPECT_EQ(Bytes_getLe64(&h[16]), m.headerObjectSize);
    EXPECT_EQ(Bytes_getLe32(&h[24]), m.objectCount);
    EXPECT_EQ(h[28], 0x01);
    EXPECT_EQ(h[29], 0x02);
    for (const ObjectAt& o : m.objects) {
        EXPECT_EQ(slice(h, o.offset, 16), guidBytes(o.guid)) << o.offset;
        EXPECT_EQ(Bytes_getLe64(&h[o.offset + 16]), o.size) << o.offset;
    }
    // Provisional File Properties at 304.
    const uint8_t* fp = &h[304];
    EXPECT_EQ(Bytes_getLe64(fp + 40), 0u) << "File Size";
    EXPECT_EQ(Bytes_getLe64(fp + 48), kAsfTestFileTime) << "Creation Date";
    EXPECT_EQ(Bytes_getLe64(fp + 56), 4294967295u) << "Data Packets Count";
    EXPECT_EQ(Bytes_getLe64(fp + 64), 0u);
    EXPECT_EQ(Bytes_getLe64(fp + 72), 0u);
    EXPECT_EQ(Bytes_getLe64(fp + 80), 200u);
    EXPECT_EQ(Bytes_getLe32(fp + 88), 1u) << "Broadcast";
    EXPECT_EQ(Bytes_getLe32(fp + 92), 12000u);
    EXPECT_EQ(Bytes_getLe32(fp + 96), 12000u);
    EXPECT_EQ(Bytes_getLe32(fp + 100), 0u);
    // Provisional Data Object head.
    const size_t d = m.headerObjectSize;
    EXPECT_EQ(Bytes_getLe64(&h[d + 16]), 51539607540050u);
    EXPECT_EQ(Bytes_getLe64(&h[d + 40]), 4294967295u);
    EXPECT_EQ(h[d + 48], 0x01);
    EXPECT_EQ(h[d + 49], 0x01);

    // The final header has the same layout and covers the provisional one.
    s.send(1000, 200, 3000, true);
    s.send(1000, 200, 4000, false);
    s.stop();
    const std::vector<const SinkCall*> w = s.writes();
    ASSERT_EQ(w.back()->data.size(), m.headerLength);
    for (const ObjectAt& o : m.objects) EXPECT_EQ(slice(w.back()->data, o.offset, 16), guidBytes(o.guid));
    const AsfFile a = parseAsf(s.sink.image);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.fileSize, s.sink.image.size());
    EXPECT_EQ(a.flags, 2u) << "Seekable";
}

INSTANTIATE_TEST_SUITE_P(
    Masks, AsfHeaderLayout,
    ::testing::Values(
        MaskLayout{1, 621, 571, 4,
                   {{kContentDescription, 30, 274}, {kFileProperties, 304, 104}, {kHeaderExtension, 408, 46},
                    {kStreamProperties, 454, 117}, {kDataObject, 571, 51539607540050u}}},
        MaskLayout{2, 633, 583, 4,
                   {{kContentDescription, 30, 274}, {kFileProperties, 304, 104}, {kHeaderExtension, 408, 46},
                    {kStreamProperties, 454, 129}, {kDataObject, 583, 51539607540050u}}},
        MaskLayout{3, 750, 700, 5,
                   {{kContentDescription, 30, 274}, {kFileProperties, 304, 104}, {kHeaderExtension, 408, 46},
                    {kStreamProperties, 454, 117}, {kStreamProperties, 571, 129},
                    {kDataObject, 700, 51539607540050u}}}),
    [](const ::testing::TestParamInfo<MaskLayout>& p) { return "Mask" + std::to_string(p.param.mask); });

// Stop's File Properties and Data Object follow the recording: the file size
// counts header, packets and index; Play Duration is the frames' span, the
// last frame's 40 ms at 25 fps and the 200 ms preroll; Send Duration the span
// alone; the maximum bit rate is the file's bytes per millisecond of span
// times 8000, and 0 for a span of 0. A frame of 11969 bytes fills one packet.
TEST(AsfHeader, FinalValuesFollowPacketsTimestampsAndIndexSize) {
    struct Case {
        const char* name;
        std::vector<uint32_t> times;
        uint32_t span;  // milliseconds from the first frame to the last
    };
    std::vector<uint32_t> minute;
    for (uint32_t t = 5000; t <= 65000; t += 1000) minute.push_back(t);
    const Case cases[] = {
        {"a minute", minute, 60000},
        {"one frame", {7000}, 0},
        {"timestamps that wrap past 2^32 - 1", {4294967096u, 200}, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsfSession s;
        s.video();
        ASSERT_EQ(s.start(2), 1);
        for (uint32_t t : c.times) ASSERT_EQ(s.send(11969, 0, t, true), 0);
        s.stop();
        const AsfFile a = parseAsf(s.sink.image);
        ASSERT_TRUE(a.ok) << a.error;
        const uint64_t packets = c.times.size();
        ASSERT_EQ(a.packets.size(), packets);
        ASSERT_TRUE(a.hasIndex);
        const uint64_t fileSize = 583 + 50 + 12000 * packets + 56 + 6 * a.indexEntries.size();
        EXPECT_EQ(s.sink.image.size(), fileSize);
        EXPECT_EQ(a.fileSize, fileSize);
        EXPECT_EQ(a.dataPacketsCount, packets);
        EXPECT_EQ(a.playDuration, (c.span + 40u + 200u) * 10000ull);
        EXPECT_EQ(a.sendDuration, c.span * 10000ull);
        EXPECT_EQ(a.flags, 2u);
        EXPECT_EQ(a.maxBitrate, c.span == 0 ? 0u : static_cast<uint32_t>(fileSize / c.span * 8000u));
        EXPECT_EQ(a.dataObjectSize, 12000 * packets + 50);
        EXPECT_EQ(a.totalDataPackets, packets);
    }
}

// Type 3 is A-law: format tag 6 with the byte rate, block alignment and bits
// per sample of the sample format. Other types keep tag 0 and the values as
// given. Both carry the 12 extension bytes and the 9 spread bytes.
TEST(AsfHeader, AudioStreamPropertiesCarryTheWaveFormatExtensionAndSpreadBytes) {
    const char* const kTail = R"(
      0C 00  01 00  02 00 00 00  A1 01  01 00  71 05
      FF FF 00 00 FF FF 01 00 00)";
    struct Case {
        uint32_t audioType, channels, sampleRate, bitRate, bits;
        const char* waveFormat;  // tag, channels, rate, bytes per second, alignment, bits
    };
    const Case cases[] = {
        // One channel at 8000 Hz: 8000 bytes per second, 1-byte blocks, 8 bits.
        {3, 1, 8000, 64000, 8, "06 00  01 00  40 1F 00 00  40 1F 00 00  01 00  08 00"},
        // An A-law sample is one byte: other bits declared are written as 8
        // (fewer gave 0-byte blocks and 0 bytes per second, a stream no
        // reader can time; more a byte rate that played it too fast).
        {3, 1, 8000, 64000, 0, "06 00  01 00  40 1F 00 00  40 1F 00 00  01 00  08 00"},
        {3, 1, 8000, 64000, 4, "06 00  01 00  40 1F 00 00  40 1F 00 00  01 00  08 00"},
        {3, 2, 8000, 64000, 7, "06 00  02 00  40 1F 00 00  80 3E 00 00  02 00  08 00"},
        {3, 2, 8000, 64000, 16, "06 00  02 00  40 1F 00 00  80 3E 00 00  02 00  08 00"},
        // Two channels: 16000 bytes per second (128000 b/s would not fit 16 bits), 2-byte blocks.
        {3, 2, 8000, 128000, 8, "06 00  02 00  40 1F 00 00  80 3E 00 00  02 00  08 00"},
        // 96000 Hz reaches the block as its low 16 bits, 30464, and the byte rate follows it.
        {3, 1, 96000, 128000, 8, "06 00  01 00  00 77 00 00  00 77 00 00  01 00  08 00"},
        // Any other type: tag 0, the bit rate's low 16 bits (62464) as given, alignment 1, 0 bits.
        {7, 1, 96000, 128000, 8, "00 00  01 00  00 77 00 00  00 F4 00 00  01 00  00 00"},
        {7, 1, 96000, 128000, 4, "00 00  01 00  00 77 00 00  00 F4 00 00  01 00  00 00"},
    };
    for (const Case& c : cases) {
        AsfSession s;
        s.audio(c.audioType, c.channels, c.sampleRate, c.bitRate, c.bits);
        ASSERT_EQ(s.start(), 1);
        const std::vector<uint8_t>& h = s.sink.calls[1].data;
        ASSERT_EQ(h.size(), 621u);
        const uint8_t* sp = &h[454];
        EXPECT_EQ(slice(h, 454 + 24, 16), guidBytes(kAudioMedia));
        EXPECT_EQ(slice(h, 454 + 40, 16), guidBytes("49F1A440-4ECE-11D0-A3AC-00A0C90348F6"));
        EXPECT_EQ(Bytes_getLe32(sp + 64), 30u);
        EXPECT_EQ(Bytes_getLe32(sp + 68), 9u);
        EXPECT_EQ(Bytes_getLe16(sp + 72), 1u);
        std::vector<uint8_t> expected = hexBytes(c.waveFormat);
        const std::vector<uint8_t> tail = hexBytes(kTail);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(slice(h, 454 + 78, 39), expected)
            << c.audioType << " " << c.channels << " " << c.sampleRate << " " << c.bits;
    }
}

TEST(AsfHeader, VideoStreamPropertiesDescribeThePictureAndTheCompression) {
    struct Case {
        uint32_t videoType, width, height;
        std::vector<uint8_t> compression;
        uint32_t imageSize;
    };
    const Case cases[] = {
        {1, 352, 288, {'M', 'P', '4', 'S'}, 304128},
        {2, 1920, 1080, {'H', '2', '6', '4'}, 6220800},
        {3, 320, 240, {0, 0, 0, 0}, 230400},
        {0x10001, 40000, 40000, {'M', 'P', '4', 'S'}, static_cast<uint32_t>(40000ull * 40000ull * 3ull)},
    };
    for (const Case& c : cases) {
        AsfSession s;
        s.video(c.videoType, c.width, c.height);
        ASSERT_EQ(s.start(), 1);
        const std::vector<uint8_t>& h = s.sink.calls[1].data;
        ASSERT_EQ(h.size(), 633u);
        const uint8_t* sp = &h[454];
        EXPECT_EQ(slice(h, 454 + 24, 16), guidBytes(kVideoMedia));
        EXPECT_EQ(slice(h, 454 + 40, 16), guidBytes("20FB5700-5B55-11CF-A8FD-00805F5C442B"));
        EXPECT_EQ(Bytes_getLe32(sp + 64), 51u);
        EXPECT_EQ(Bytes_getLe32(sp + 68), 0u);
        EXPECT_EQ(Bytes_getLe16(sp + 72), 2u);
        EXPECT_EQ(Bytes_getLe32(sp + 78), c.width);
        EXPECT_EQ(Bytes_getLe32(sp + 82), c.height);
        EXPECT_EQ(sp[86], 2);
        EXPECT_EQ(Bytes_getLe16(sp + 87), 40u);
        EXPECT_EQ(Bytes_getLe32(sp + 89), 40u);
        EXPECT_EQ(Bytes_getLe32(sp + 93), c.width);
        EXPECT_EQ(Bytes_getLe32(sp + 97), c.height);
        EXPECT_EQ(Bytes_getLe16(sp + 101), 1u);
        EXPECT_EQ(Bytes_getLe16(sp + 103), 24u);
        EXPECT_EQ(slice(h, 454 + 105, 4), c.compression) << c.videoType;
        EXPECT_EQ(Bytes_getLe32(sp + 109), c.imageSize);
        EXPECT_EQ(slice(h, 454 + 113, 16), std::vector<uint8_t>(16, 0));
    }
}

TEST(AsfHeader, TheHeaderExtensionAndContentDescriptionAreFixed) {
    AsfSession s;
    s.video();
    ASSERT_EQ(s.start(), 1);
    const std::vector<uint8_t>& h = s.sink.calls[1].data;
    EXPECT_EQ(slice(h, 408 + 24, 16), guidBytes("ABD3D211-A9BA-11CF-8EE6-00C00C205365"));
    EXPECT_EQ(Bytes_getLe16(&h[408 + 40]), 6u);
    EXPECT_EQ(Bytes_getLe32(&h[408 + 42]), 0u);
    EXPECT_EQ(slice(h, 30 + 24, 10), hexBytes("28 00 28 00 3C 00 64 00 00 00"));
    EXPECT_EQ(slice(h, 30 + 34, 240), std::vector<uint8_t>(240, 0));
    EXPECT_EQ(slice(h, 304 + 24, 16), hexBytes("00 00 00 60 00 00 00 00 00 01 54 75 7A 70 61 6B"));
    EXPECT_EQ(slice(h, 633 - 50 + 24, 16), slice(h, 304 + 24, 16)) << "the same File ID in the Data Object";
}

// A mask naming a stream whose format was never set still records: that
// stream is described by a complete Stream Properties object with zero
// parameters, so readers see a well-formed header.
TEST(AsfHeader, AStreamNamedOnlyByTheMaskIsDescribedWithZeroParameters) {
    AsfSession s;
    s.video();
    ASSERT_EQ(s.start(3), 1);
    const std::vector<uint8_t>& h = s.sink.calls[1].data;
    ASSERT_EQ(h.size(), 750u);
    EXPECT_EQ(Bytes_getLe32(&h[24]), 5u);
    EXPECT_EQ(slice(h, 454, 16), guidBytes(kStreamProperties));
    EXPECT_EQ(Bytes_getLe64(&h[454 + 16]), 117u);
    EXPECT_EQ(slice(h, 454 + 24, 16), guidBytes(kAudioMedia));
    EXPECT_EQ(slice(h, 454 + 78, 12), std::vector<uint8_t>(12, 0)) << "tag, channels, rate, bytes per second";
    EXPECT_EQ(slice(h, 454 + 108, 9), hexBytes("FF FF 00 00 FF FF 01 00 00"));
    EXPECT_EQ(slice(h, 571 + 24, 16), guidBytes(kVideoMedia));
    EXPECT_EQ(Bytes_getLe32(&h[571 + 78]), 352u);
}

// Start refuses every mask but 1, 2 and 3 without opening the sink; the next
// start with a good mask writes that mask's whole header.
TEST(AsfHeader, StartRefusesOtherMasksAndALaterStartWritesTheWholeHeader) {
    for (int32_t mask : {4, 5, 7}) {
        SCOPED_TRACE(mask);
        AsfSession s;
        s.video();
        EXPECT_EQ(s.start(mask), 0);
        EXPECT_TRUE(s.sink.calls.empty());
        ASSERT_EQ(s.start(2), 1);
        ASSERT_EQ(s.sink.calls.size(), 2u);
        EXPECT_EQ(s.sink.calls[1].data.size(), 633u);
    }
}

}  // namespace
