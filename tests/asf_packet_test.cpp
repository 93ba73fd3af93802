// Data packets: how frames are cut into payloads, when packets close, and
// the fields of packet and payload headers.
#include <gtest/gtest.h>

#include <vector>

#include "asf_read.h"
#include "asf_session.h"

namespace {

// The 12000-byte SINK_WRITE calls so far.
std::vector<std::vector<uint8_t>> packetWrites(const AsfSession& s) {
    std::vector<std::vector<uint8_t>> out;
    for (const SinkCall* c : s.writes()) {
        // The length is what tells data packets apart from the header and index writes that go
        // through the same sink, so a packet still being filled is not counted until it has been
        // written out.
        if (c->length == 12000) out.push_back(c->data);
    }
    return out;
}

// Parses the file the session wrote, after stop.
AsfFile finished(AsfSession& s) {
    // Stopping writes out the packet still open, so nothing may be sent after this call and packet
    // counts taken before it can be one lower than those in the parsed file.
    s.stop();
    AsfFile a = parseAsf(s.sink.image);
    // The non-fatal check is needed because gtest's ASSERT macros return without a value, which
    // does not compile in a function that returns one. A parse failure is therefore reported here
    // and the caller goes on with the partial result.
    EXPECT_TRUE(a.ok) << a.error;
    return a;
}

TEST(AsfPacket, TheWorkedPacketHoldsOneKeyFramePayloadAndPadding) {
    AsfSession s;
    s.video();
    ASSERT_EQ(s.start(), 1);
    const std::vector<uint8_t> block = makeFrameBlock(1000, 0, 5000, true);
    // The block is sent directly instead of through the session helper so that the very same bytes
    // can be placed in the expected packet below.
    AsfFileRecord_sendOneFrame(s.recorder, block.data(), static_cast<int32_t>(block.size()));
    s.stop();
    const std::vector<std::vector<uint8_t>> packets = packetWrites(s);
    ASSERT_EQ(packets.size(), 1u);
    const std::vector<uint8_t>& p = packets[0];
    // The packet header takes 14 bytes and the payload header 17. With 1000 bytes of video, 12000
    // - 14 - 17 - 1000 = 10969 bytes of padding remain, which is 0x2AD9, stored low byte first as
    // D9 2A. The last byte, 81, holds the payload count of 1 in its low bits.
    std::vector<uint8_t> expected = hexBytes("82 00 00 11 5D D9 2A 00 00 00 00 20 00 81");
    // The little-endian fields can be read off against the frame: E8 03 00 00 is the media object
    // size of 1000, C8 00 00 00 the presentation time of 200 ms (the preroll alone, as this is the
    // first frame), and the closing E8 03 the length of this payload, again 1000.
    const std::vector<uint8_t> payloadHead = hexBytes("82 01 00 00 00 00 08 E8 03 00 00 C8 00 00 00 E8 03");
    expected.insert(expected.end(), payloadHead.begin(), payloadHead.end());
    expected.insert(expected.end(), block.begin() + FRAME_HEADER_SIZE, block.end());
    // Everything after the payload has to be zero, so leftover bytes in the padding would fail the
    // comparison too.
    expected.resize(12000, 0);
    EXPECT_EQ(p, expected);
}

TEST(AsfPacket, A30000ByteKeyFrameSpansThreePacketsAndOneIndexEntryNamesThem) {
    AsfSession s;
    s.video();
    ASSERT_EQ(s.start(), 1);
    s.send(11969, 0, 1000, true);  // fills packet 0 exactly
    ASSERT_EQ(packetWrites(s).size(), 1u);
    s.send(30000, 0, 1800, true);  // presented at 1000 ms
    // 30000 bytes are cut into 11969 + 11969 + 6062. The first two pieces fill packets 1 and 2,
    // which are written at once, while the third stays in an open packet until stop.
    ASSERT_EQ(packetWrites(s).size(), 3u);
    const AsfFile a = finished(s);
    ASSERT_EQ(a.packets.size(), 4u);
    const uint32_t expectedLengths[] = {11969, 11969, 11969, 6062};
    const uint32_t expectedOffsets[] = {0, 0, 11969, 23938};
    // The last packet uses 14 + 17 + 6062 = 6093 bytes, and the rest is padding.
    const uint16_t expectedPadding[] = {0, 0, 0, 12000 - 6093};
    for (size_t n = 0; n < 4; ++n) {
        ASSERT_EQ(a.packets[n].payloads.size(), 1u) << n;
        EXPECT_EQ(a.packets[n].payloads[0].length, expectedLengths[n]) << n;
        EXPECT_EQ(a.packets[n].payloads[0].offset, expectedOffsets[n]) << n;
        EXPECT_EQ(a.packets[n].paddingLength, expectedPadding[n]) << n;
        // Each piece repeats the size of the whole frame, not its own length, which is how a
        // reader knows when the media object is complete.
        EXPECT_EQ(a.packets[n].payloads[0].objectSize, n == 0 ? 11969u : 30000u) << n;
    }
    // Entry 0 (0 ms) falls before every key frame: the first; entry 1
    // (1000 ms): the 30000-byte key frame starting in packet 1 over 3 packets.
    EXPECT_EQ(a.indexEntries, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 1}, {1, 3}}));
    EXPECT_EQ(a.indexMaxPacketCount, 3u);
}

TEST(AsfPacket, SeventeenBytesLeftCloseThePacketEighteenLeaveRoomForOneByte) {
    struct Case {
        uint32_t firstLength;
        bool closed;
    };
    // A payload needs 17 header bytes and at least one data byte. After 31 + 11952 = 11983 bytes
    // only 17 are left, so the packet closes at once; after 31 + 11951 = 11982 there are 18, and
    // it stays open for the next frame.
    for (const Case& c : {Case{11952, true}, Case{11951, false}}) {
        AsfSession s;
        s.video();
        ASSERT_EQ(s.start(), 1);
        s.send(c.firstLength, 0, 1000, true);
        EXPECT_EQ(packetWrites(s).size(), c.closed ? 1u : 0u) << c.firstLength;
        s.send(5, 0, 1040, false);
        const AsfFile a = finished(s);
        ASSERT_EQ(a.packets.size(), 2u);
        if (c.closed) {
            EXPECT_EQ(a.packets[0].paddingLength, 17u);
            EXPECT_EQ(a.packets[0].payloads.size(), 1u);
            EXPECT_EQ(a.packets[1].payloads[0].length, 5u);
        } else {
            ASSERT_EQ(a.packets[0].payloads.size(), 2u);
            EXPECT_EQ(a.packets[0].payloads[1].length, 1u) << "one byte fits into the 18 left";
            EXPECT_EQ(a.packets[0].paddingLength, 0u);
            // The low bits count two payloads, and the high bit is set as in the single-payload
            // packet.
            EXPECT_EQ(a.packets[0].payloadFlags, 0x82);
            EXPECT_EQ(a.packets[1].payloads[0].offset, 1u);
            EXPECT_EQ(a.packets[1].payloads[0].length, 4u);
            EXPECT_EQ(a.packets[1].payloads[0].objectSize, 5u);
        }
    }
}

TEST(AsfPacket, SixtyThreePayloadsCloseAPacketWhateverRoomIsLeft) {
    AsfSession s;
    s.video();
    ASSERT_EQ(s.start(), 1);
    // One-byte frames make each payload 18 bytes, so 62 of them take only 14 + 62 x 18 = 1130
    // bytes. The packet is far from full, and the count alone can close it.
    for (uint32_t i = 0; i < 62; ++i) s.send(1, 0, 1000 + i, i == 0);
    EXPECT_TRUE(packetWrites(s).empty());
    s.send(1, 0, 1062, false);
    const std::vector<std::vector<uint8_t>> packets = packetWrites(s);
    ASSERT_EQ(packets.size(), 1u);
    // 0xBF is 0x80 plus 63. The count occupies the low six bits, so 63 is the largest number of
    // payloads the byte can express.
    EXPECT_EQ(packets[0][13], 0xBF);
    EXPECT_EQ(Bytes_getLe16(&packets[0][5]), 12000u - 14u - 63u * 18u);
}

TEST(AsfPacket, MediaObjectNumbersCountPerStreamAndWrapAfter255) {
    AsfSession s;
    s.video();
    s.audio();
    ASSERT_EQ(s.start(), 1);
    // 257 frames reach one past the wrap. Audio goes with even i only, so the two streams advance
    // at different rates and a shared counter would give different numbers.
    for (uint32_t i = 0; i < 257; ++i) s.send(3, i % 2 == 0 ? 2 : 0, 1000 + 40 * i, i == 0);
    const AsfFile a = finished(s);
    const std::vector<AsfMediaObject> objects = asfMediaObjects(a, s.sink.image);
    std::vector<uint8_t> videoNumbers, audioNumbers;
    for (const AsfMediaObject& m : objects) (m.stream == 2 ? videoNumbers : audioNumbers).push_back(m.number);
    ASSERT_EQ(videoNumbers.size(), 257u);
    EXPECT_EQ(videoNumbers[0], 1);
    EXPECT_EQ(videoNumbers[254], 255);
    EXPECT_EQ(videoNumbers[255], 0) << "the 256th media object";
    EXPECT_EQ(videoNumbers[256], 1);
    ASSERT_EQ(audioNumbers.size(), 129u) << "audio only in every other frame";
    EXPECT_EQ(audioNumbers[0], 1);
    EXPECT_EQ(audioNumbers[128], 129);
}

TEST(AsfPacket, StreamBytesTimesAndOrderOfPayloads) {
    AsfSession s;
    s.video();
    s.audio();
    ASSERT_EQ(s.start(), 1);
    s.send(100, 20, 5000, true);          // video key + audio, one packet
    // The first packet already holds 14 + (17 + 100) + (17 + 20) = 168 bytes. Another payload
    // header leaves 12000 - 168 - 17 = 11815 bytes for data, and the remaining 11969 fill a packet
    // of their own, so the next frame must open packet 2.
    s.send(11815 + 11969, 0, 5150, false);  // 150 ms later; fills packets 0 and 1 exactly
    s.send(200, 30, 6000, false);         // opens a packet 1000 ms after the first frame
    s.send(0, 40, 6040, false);           // audio only
    const AsfFile a = finished(s);
    ASSERT_EQ(a.packets.size(), 3u);
    // Send Time is the frame's time less the 200 ms preroll, and 150 - 200 is held at 0 rather
    // than going below it.
    EXPECT_EQ(a.packets[1].sendTime, 0u) << "opened 150 ms after the first frame";
    const AsfPacket& p0 = a.packets[0];
    ASSERT_GE(p0.payloads.size(), 3u);
    EXPECT_EQ(p0.sendTime, 0u);
    EXPECT_EQ(p0.duration, 32u);
    EXPECT_EQ(p0.payloads[0].streamByte, 0x82) << "video key frame first";
    EXPECT_EQ(p0.payloads[1].streamByte, 0x81) << "then its audio";
    EXPECT_EQ(p0.payloads[0].presentationTime, 200u);
    EXPECT_EQ(p0.payloads[1].presentationTime, 200u);
    EXPECT_EQ(p0.payloads[2].streamByte, 0x02) << "a video frame without the key flag";
    EXPECT_EQ(p0.payloads[2].presentationTime, 350u);
    // The packet opened by the frame at 6000 ms: Send Time 1000 - 200.
    ASSERT_EQ(a.packets[2].payloads.size(), 3u);
    EXPECT_EQ(a.packets[2].payloads[0].presentationTime, 1200u);
    EXPECT_EQ(a.packets[2].sendTime, 800u);
    std::vector<uint8_t> audioStreamBytes;
    for (const AsfPacket& p : a.packets) {
        for (const AsfPayload& pl : p.payloads) {
            // The key bit is masked off before comparing the stream number, so an audio payload
            // lacking the bit would still be collected and fail the check below.
            if ((pl.streamByte & 0x7F) == 1) audioStreamBytes.push_back(pl.streamByte);
        }
    }
    EXPECT_EQ(audioStreamBytes, std::vector<uint8_t>(3, 0x81)) << "audio carries the key bit in every frame";
}

TEST(AsfPacket, AStreamOutsideTheMaskIsNotWrittenAndEmptyPartsGiveNoPayload) {
    AsfSession s;
    s.video();
    s.audio();
    ASSERT_EQ(s.start(2), 1);
    s.send(100, 50, 1000, true);
    // With audio masked out and no video bytes, this block has nothing to write, which leaves the
    // first block's video as the only media object.
    s.send(0, 50, 1040, false);
    const AsfFile a = finished(s);
    const std::vector<AsfMediaObject> objects = asfMediaObjects(a, s.sink.image);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].stream, 2);
}

TEST(AsfPacket, TimestampsWrapModulo2To32) {
    AsfSession s;
    s.video();
    ASSERT_EQ(s.start(), 1);
    // This stamp is 296 ms short of 2^32, so 704 lies 296 + 704 = 1000 ms later when the
    // difference is taken modulo 2^32.
    s.send(100, 0, 4294967000u, true);
    s.send(100, 0, 704, false);  // 1000 ms later, past the wrap
    const AsfFile a = finished(s);
    const std::vector<AsfMediaObject> objects = asfMediaObjects(a, s.sink.image);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[1].presentationTime, 1200u);
    EXPECT_EQ(a.sendDuration, 1000u * 10000u);
    EXPECT_EQ(a.playDuration, (1200u + 40u) * 10000u);
}

TEST(AsfPacket, EveryByteSentComesBackInItsMediaObject) {
    AsfSession s;
    s.video();
    s.audio();
    ASSERT_EQ(s.start(), 1);
    std::vector<std::vector<uint8_t>> sentVideo;
    for (uint32_t i = 0; i < 40; ++i) {
        // The lengths run from 0 to just under 40000, so frames start at varied places in a packet
        // and some span several. Only i = 0 gives length 0: that block is a key frame with audio
        // alone, and the video frames after it must still be recorded although the next key frame
        // comes at i = 10.
        const uint32_t length = (i * 7919u) % 40000u;
        const std::vector<uint8_t> block = makeFrameBlock(length, 320, 1000 + 40 * i, i % 10 == 0);
        AsfFileRecord_sendOneFrame(s.recorder, block.data(), static_cast<int32_t>(block.size()));
        // Video lies between the frame header and the 320 audio bytes at the end. Empty video is
        // left out because it produces no media object.
        if (length > 0) sentVideo.emplace_back(block.begin() + FRAME_HEADER_SIZE, block.end() - 320);
    }
    const AsfFile a = finished(s);
    std::vector<std::vector<uint8_t>> gotVideo;
    for (const AsfMediaObject& m : asfMediaObjects(a, s.sink.image)) {
        if (m.stream == 2) {
            gotVideo.push_back(m.bytes);
        } else {
            EXPECT_EQ(m.bytes, std::vector<uint8_t>(320, 0xD5));
        }
    }
    EXPECT_EQ(gotVideo, sentVideo);
    EXPECT_EQ(a.fileSize, s.sink.image.size());
    EXPECT_EQ(a.dataPacketsCount, a.packets.size());
}

}  // namespace

namespace {

// Presentation times of the video media objects, in arrival order.
std::vector<uint32_t> videoTimes(AsfSession& s) {
    const AsfFile a = finished(s);
    std::vector<uint32_t> times;
    for (const AsfMediaObject& m : asfMediaObjects(a, s.sink.image)) {
        if (m.stream == 2) times.push_back(m.presentationTime);
    }
    return times;
}

// The first accepted block sets the time origin, whatever its timestamp:
// a recording stamped from 0 keeps its frames 40 ms apart.
TEST(AsfPacket, TheFirstAcceptedBlockIsTheTimeOriginEvenAtTimestampZero) {
    for (const uint32_t first : {0u, 123456u}) {
        AsfSession s;
        s.video();
        ASSERT_EQ(s.start(), 1);
        // Were this block to set the origin, the key frame that follows would lie 40 ms before it
        // and the times below would not start at 200.
        s.send(100, 0, first + 40, false);  // before the first key frame: dropped
        for (uint32_t i = 0; i < 4; ++i) s.send(100, 0, first + i * 40, i == 0);
        EXPECT_EQ(videoTimes(s), (std::vector<uint32_t>{200, 240, 280, 320})) << first;
    }
}

// Play Duration runs to the end of the last frame: the preroll, the last
// frame's time and its display time.
TEST(AsfPacket, PlayDurationCountsTheLastFramesDisplayTime) {
    struct Case {
        const char* name;
        bool video;
        uint32_t frameRate;
        uint32_t audioType;
        uint16_t lastAudio;
        uint64_t playDuration;  // 100-ns units
    };
    // Each sum is in 100-ns units: preroll 200 ms, last frame at 80 ms, then its display time. At
    // 25 fps that is 40 ms, or 400000; 160 bytes of A-law at 8000 bytes a second last 20 ms, or
    // 200000. Where no rate is known, nothing is added.
    const Case cases[] = {
        {"25 fps", true, 25, 0, 0, (200 + 80) * 10000ull + 400000},
        {"30 fps", true, 30, 0, 0, (200 + 80) * 10000ull + 333333},
        {"no frame rate", true, 0, 0, 0, (200 + 80) * 10000ull},
        {"A-law alone, 160 bytes last", false, 0, 3, 160, (200 + 80) * 10000ull + 200000},
        {"unknown audio without a byte rate", false, 0, 7, 160, (200 + 80) * 10000ull},
    };
    for (const Case& c : cases) {
        AsfSession s;
        if (c.video) AsfFileRecord_setVideoFormat(s.recorder, 2, 320, 240, c.frameRate);
        if (!c.video) s.audio(c.audioType, 1, 8000, 0);
        ASSERT_EQ(s.start(), 1);
        s.send(c.video ? 100 : 0, 320, 5000, true);
        s.send(c.video ? 100 : 0, 320, 5040, false);
        // The last block has its own audio length, so a duration computed from the earlier
        // 320-byte blocks would give 40 ms instead of 20.
        s.send(c.video ? 100 : 0, c.lastAudio, 5080, false);
        const AsfFile a = finished(s);
        EXPECT_EQ(a.playDuration, c.playDuration) << c.name;
        // Send Duration leaves out both the preroll and the display time, so it is the same 80 ms
        // in every case.
        EXPECT_EQ(a.sendDuration, 80u * 10000u) << c.name;
    }
}

// A clock that steps back beyond jitter, or forward beyond the gap bound,
// is a jump: the frame follows the previous one by a frame interval and
// the frames after it keep their spacing by the new clock. Jitter and gaps
// within the bounds keep their times. The index stays a few entries long.
TEST(AsfPacket, ClockJumpsContinueTheTimelineAndKeepTheIndexSmall) {
    struct Case {
        const char* name;
        std::vector<uint32_t> stamps;
        std::vector<uint32_t> times;  // presentation times, preroll included
    };
    const uint32_t t0 = 1000000;
    // In the first case the third stamp is 1000 ms behind the second, so its frame is placed at
    // 240 + 40 = 280. The fourth is 40 ms after the third by the new clock, giving 320.
    const Case cases[] = {
        {"1 s back", {t0, t0 + 40, t0 - 960, t0 - 920}, {200, 240, 280, 320}},
        {"1 h forward", {t0, t0 + 40, t0 + 3600040, t0 + 3600080}, {200, 240, 280, 320}},
        {"24 days forward", {t0, t0 + 40, t0 + 40 + 24u * 86400000u, t0 + 80 + 24u * 86400000u}, {200, 240, 280, 320}},
        {"10 ms back is jitter", {t0, t0 + 40, t0 + 30, t0 + 80}, {200, 240, 230, 280}},
        {"3 s gap", {t0, t0 + 40, t0 + 3040, t0 + 3080}, {200, 240, 3240, 3280}},
        {"32-bit wrap", {0xFFFFFFD8u, 0, 40, 80}, {200, 240, 280, 320}},
    };
    for (const Case& c : cases) {
        AsfSession s;
        s.video();
        ASSERT_EQ(s.start(), 1);
        for (size_t i = 0; i < c.stamps.size(); ++i) s.send(100, 0, c.stamps[i], true);
        EXPECT_EQ(videoTimes(s), c.times) << c.name;
        // The session was already stopped while the times were read, so the finished image is
        // parsed again without another stop.
        const AsfFile a = parseAsf(s.sink.image);
        EXPECT_EQ(a.playDuration, (c.times.back() + 40) * 10000ull) << c.name;
        // Entries stand at whole seconds from 0, so the division rounds down and one is added: a
        // last time of 3280 gives 3320 / 1000 + 1 = 4 entries, and 320 gives 1.
        EXPECT_EQ(a.indexEntries.size(), (c.times.back() + 40) / 1000 + 1) << c.name;
        // One packet plus headers and a short index stays well below this bound, while an hour of
        // index entries at 6 bytes each would exceed it alone.
        EXPECT_LT(s.sink.image.size(), 20000u) << c.name;
    }
}

}  // namespace
