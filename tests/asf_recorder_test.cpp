// The asf record type as a whole: the files it writes, the order of its sink
// calls, its lifecycle and its handling of failing outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <string>
#include <vector>

#include "api/registry.h"
#include "asf/asf_recorder.h"
#include "asf_read.h"
#include "asf_session.h"
#include "platform/fault_injection.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

// The final 633-byte header of a video-only recording (type 1, 352 x 288)
// that holds one packet and a 62-byte index, with D = 0.
const char* const kOneKeyFrameHeader = R"(
  # Header Object head: size 583, 4 objects, reserved 01 02
  30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C  47 02 00 00 00 00 00 00  04 00 00 00  01 02
  # Content Description: size 274, lengths 40 40 60 100 0, then 240 zero bytes
  33 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C  12 01 00 00 00 00 00 00
  28 00 28 00 3C 00 64 00 00 00
  00000000000000000000000000000000000000000000000000000000000000000000000000000000
  00000000000000000000000000000000000000000000000000000000000000000000000000000000
  00000000000000000000000000000000000000000000000000000000000000000000000000000000
  00000000000000000000000000000000000000000000000000000000000000000000000000000000
  00000000000000000000000000000000000000000000000000000000000000000000000000000000
  00000000000000000000000000000000000000000000000000000000000000000000000000000000
  # File Properties: size 104, File ID, File Size 12695, Creation Date, 1 packet,
  # Play 2400000 (preroll and one frame at 25 fps), Send 0, Preroll 200, Flags 2,
  # packet sizes 12000, bitrate 0
  A1 DC AB 8C 47 A9 CF 11 8E E4 00 C0 0C 20 53 65  68 00 00 00 00 00 00 00
  00 00 00 60 00 00 00 00 00 01 54 75 7A 70 61 6B
  97 31 00 00 00 00 00 00  EF CD AB 89 67 45 23 01  01 00 00 00 00 00 00 00
  00 9F 24 00 00 00 00 00  00 00 00 00 00 00 00 00  C8 00 00 00 00 00 00 00
  02 00 00 00  E0 2E 00 00  E0 2E 00 00  00 00 00 00
  # Header Extension: size 46, Reserved_1, 6, data size 0
  B5 03 BF 5F 2E A9 CF 11 8E E3 00 C0 0C 20 53 65  2E 00 00 00 00 00 00 00
  11 D2 D3 AB BA A9 CF 11 8E E6 00 C0 0C 20 53 65  06 00  00 00 00 00
  # Video Stream Properties: size 129, Video Media, No Error Correction,
  # time offset 0, lengths 51 and 0, stream 2, reserved
  91 07 DC B7 B7 A9 CF 11 8E E6 00 C0 0C 20 53 65  81 00 00 00 00 00 00 00
  C0 EF 19 BC 4D 5B CF 11 A8 FD 00 80 5F 5C 44 2B
  00 57 FB 20 55 5B CF 11 A8 FD 00 80 5F 5C 44 2B
  00 00 00 00 00 00 00 00  33 00 00 00  00 00 00 00  02 00  00 00 00 00
  # 352 x 288, flags 2, format size 40, bitmap header 40, 352 x 288, planes 1,
  # 24 bits, "MP4S", image size 304128, four zero words
  60 01 00 00  20 01 00 00  02  28 00  28 00 00 00  60 01 00 00  20 01 00 00
  01 00  18 00  4D 50 34 53  00 A4 04 00
  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
  # Data Object head: size 12050, File ID, 1 packet, reserved 01 01
  36 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C  12 2F 00 00 00 00 00 00
  00 00 00 60 00 00 00 00 00 01 54 75 7A 70 61 6B  01 00 00 00 00 00 00 00  01 01
)";

// The data packet holding one 1000-byte video key frame: packet header
// (padding 10969, send time 0, duration 32, one payload), payload header
// (stream 2 + key bit, object 1, offset 0, size 1000, time 200, length 1000).
const char* const kWorkedPacketHead = "82 00 00 11 5D D9 2A 00 00 00 00 20 00 81";
const char* const kWorkedPayloadHead = "82 01 00 00 00 00 08 E8 03 00 00 C8 00 00 00 E8 03";

// Simple Index with the one entry (0, 1).
const char* const kOneEntryIndex = R"(
  90 08 00 33 B1 E5 CF 11 89 F4 00 A0 C9 03 49 CB  3E 00 00 00 00 00 00 00
  00 00 00 60 00 00 00 00 00 01 54 75 7A 70 61 6B  80 96 98 00 00 00 00 00
  01 00 00 00  01 00 00 00  00 00 00 00 01 00
)";

// Joins the expected file from the tables in file order: header, packet head, payload head, frame
// bytes, zero padding, index. The video must be 1000 bytes long, because the size fields in the
// tables and the padding are fixed for that length.
std::vector<uint8_t> oneKeyFrameFile(const std::vector<uint8_t>& video) {
    std::vector<uint8_t> file = hexBytes(kOneKeyFrameHeader);
    for (const char* part : {kWorkedPacketHead, kWorkedPayloadHead}) {
        const std::vector<uint8_t> bytes = hexBytes(part);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    file.insert(file.end(), video.begin(), video.end());
    // The padding fills the packet to its fixed size: 14 bytes of packet head, 17 of payload head,
    // 1000 of video and 10969 zeros make 12000. The same 10969 stands in the packet head as D9 2A.
    file.insert(file.end(), 10969, 0);
    const std::vector<uint8_t> index = hexBytes(kOneEntryIndex);
    file.insert(file.end(), index.begin(), index.end());
    return file;
}

// The registry and the clock are process-wide, so the fixture sets both up before a test and
// undoes both afterwards; otherwise other tests of this program would inherit them.
class AsfRecorderFile : public ::testing::Test {
protected:
    // The registry is emptied before Zentap_init fills it, so the result does not depend on what
    // earlier tests registered. The fixed clock is needed because the expected header holds a
    // creation date that is compared byte for byte.
    void SetUp() override {
        Registry_resetForTests();
        Zentap_init();
        Platform_setUtcClock(asfTestClock);
    }
    void TearDown() override {
        Platform_setUtcClock(nullptr);
        Registry_resetForTests();
    }
};

// Goes through the public functions, from the lookup by type name to the file on disk. The type is
// asked for as "ASF" and found as "asf", so the lookup must ignore case.
TEST_F(AsfRecorderFile, OneKeyFrameGivesTheHeaderOnePacketAndAOneEntryIndexByteForByte) {
    TempDir dir;
    const std::string path = dir.file("one.asf");
    RecordHandle* h = Zentap_create("ASF");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->instance, nullptr);
    EXPECT_STREQ(h->type->name, "asf");
    Zentap_setVideoFormat(h, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    ASSERT_EQ(Zentap_setRecordFileName(h, path.c_str()), 0);
    // Mask 0 is enough here because a video format has been set; without any format the same mask
    // is refused. Start answers 1 for success, unlike the calls around it, which answer 0.
    ASSERT_EQ(Zentap_start(h, 0, nullptr), 1);
    // The frame is stamped 5000, yet the expected packet has send time 0 and payload time 200:
    // times count from the first frame, and the payload time adds the preroll of 200.
    const std::vector<uint8_t> block = makeFrameBlock(1000, 0, 5000, true);
    EXPECT_EQ(Zentap_sendOneFrame(h, block.data(), static_cast<int32_t>(block.size())), 0);
    Zentap_stop(h);
    Zentap_destroy(h);

    // Only the bytes behind the frame header belong in the file, so the block's own header is cut
    // off before the expected file is built.
    const std::vector<uint8_t> expected =
        oneKeyFrameFile(std::vector<uint8_t>(block.begin() + FRAME_HEADER_SIZE, block.end()));
    // Checks the tables before they are used as a measure: 633 + 12000 + 62 = 12695, which is also
    // the File Size field in the header (97 31).
    ASSERT_EQ(expected.size(), 633u + 12000u + 62u) << "the expected table itself";
    const std::vector<uint8_t> written = readFileBytes(path);
    ASSERT_EQ(written.size(), expected.size());
    // The fatal assertion ends the test at the first difference; a single shifted byte would
    // otherwise report thousands of them.
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(written[i], expected[i]) << "first difference at file offset " << i;
    }
}

TEST(AsfRecorder, SinkCallsComeInTheOrderOfARecording) {
    AsfSession s;
    s.video();
    ASSERT_EQ(s.start(), 1);
    s.send(1000, 0, 5000, true);
    s.stop();
    // The header goes out twice with the same 633 bytes: first provisionally, then again after the
    // seek, once the packet count, file size and index are known. The 12 on the seek is the length
    // of the request handed to the sink, not a file offset.
    const std::vector<std::pair<uint32_t, int32_t>> expected = {
        {SINK_OPEN, 0}, {SINK_WRITE, 633}, {SINK_WRITE, 12000}, {SINK_WRITE, 62},
        {SINK_SEEK, 12}, {SINK_WRITE, 633}, {SINK_CLOSE, 0}};
    // This has to be fatal, since the loop and the lookups of calls 4 and 5 below index the list
    // without checking.
    ASSERT_EQ(s.sink.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(s.sink.calls[i].op, expected[i].first) << i;
        EXPECT_EQ(s.sink.calls[i].length, expected[i].second) << i;
    }
    const SeekRequest& seek = s.sink.calls[4].seek;
    EXPECT_EQ(seek.offset, 0);
    EXPECT_EQ(seek.whence, 0);
    EXPECT_EQ(seek.position, 0);
    EXPECT_EQ(s.sink.calls[5].positionBefore, 0) << "the final header covers the provisional one";
}

// A recording can only begin at a key frame. Frames before it are dropped without an error, and
// stopping still leaves a well-formed file that has no packets.
TEST(AsfRecorder, FramesWithoutAKeyFrameGiveNoPacketsAndNoIndex) {
    AsfSession s;
    s.video();
    ASSERT_EQ(s.start(), 1);
    // Ten frames, 1000 to 1360 in steps of 40. Each send answers 0, so a caller cannot tell from
    // the result that the frame was dropped.
    for (uint32_t t = 1000; t < 1400; t += 40) EXPECT_EQ(s.send(500, 0, t, false), 0);
    s.stop();
    const AsfFile a = parseAsf(s.sink.image);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(s.sink.image.size(), 633u);
    EXPECT_EQ(a.dataPacketsCount, 0u);
    EXPECT_EQ(a.totalDataPackets, 0u);
    // With no packets and no index the file is just the Header Object of 583 bytes and the 50-byte
    // head of the Data Object.
    EXPECT_EQ(a.fileSize, 583u + 50u);
    EXPECT_FALSE(a.hasIndex);
}

TEST(AsfRecorder, StartRefusesAMaskOtherThanOneTwoOrThreeWithoutOpeningTheSink) {
    AsfSession s;
    s.video();
    EXPECT_EQ(s.start(4), 0);
    // After a refused start the recorder takes frames and a stop quietly: send answers 0 and the
    // sink sees neither writes nor a close.
    EXPECT_EQ(s.send(100, 0, 10, true), 0);
    s.stop();
    EXPECT_TRUE(s.sink.calls.empty());
    AsfSession none;  // no format set and mask 0
    // Mask 0 depends on the formats that were set. Here there are none, so nothing is left to
    // record and the start is refused.
    EXPECT_EQ(none.start(0), 0);
    EXPECT_TRUE(none.sink.calls.empty());
}

// Calls the type's own create function to see its null result directly. The fault covers one mutex
// creation only, so the second create must succeed, which shows that the failure leaves nothing
// behind that blocks it.
TEST(AsfRecorder, CreateFailsWhenItsLockCannotBeMade) {
    Platform_failNextMutexCreations(1);
    EXPECT_EQ(AsfFileRecord_create(), nullptr);
    void* r = AsfFileRecord_create();
    EXPECT_NE(r, nullptr);
    AsfFileRecord_destroy(r);
}

// Packets are assembled in the default sink's buffer: a recorder writing its
// file holds no packet buffer of its own. A sink that lends no room (a
// caller's) gets one at start, or when it is installed while recording;
// without memory for it start fails (ENOMEM) and a sink installed while
// recording is refused, the recording going on into its file.
TEST(AsfRecorder, APacketBufferOnlyForASinkThatLendsNoRoom) {
    TempDir dir;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "no memory for the buffer" : "buffer taken");
        AsfSession s;
        s.video();
        AsfFileRecord_setCallBackFun(s.recorder, nullptr, nullptr, 0);
        const std::string path = dir.file(refused ? "refused.asf" : "taken.asf");
        ASSERT_EQ(FileRecord_setRecordFileName(s.recorder, path.c_str()), 0);
        ASSERT_EQ(s.start(), 1);
        for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(s.send(7000, 0, 1000 + 40 * n, n == 0), 0);
        EXPECT_EQ(s.recorder->packetBuffer, nullptr);
        if (refused) Platform_failNextAllocations(1);
        const void* installed = AsfFileRecord_setCallBackFun(s.recorder, RecordingSink::callback, &s.sink, 0);
        EXPECT_EQ(installed == nullptr, refused);
        EXPECT_EQ(s.recorder->packetBuffer == nullptr, refused);
        for (uint32_t n = 4; n < 8; ++n) EXPECT_EQ(s.send(7000, 0, 1000 + 40 * n, false), 0);
        s.stop();
        if (refused) {
            EXPECT_TRUE(s.sink.calls.empty());
            const AsfFile a = parseAsf(readFileBytes(path));
            ASSERT_TRUE(a.ok) << a.error;
            EXPECT_EQ(a.dataPacketsCount, 5u) << "all eight frames of 7000 bytes in the file";
        } else {
            std::vector<const SinkCall*> writes = s.writes();
            ASSERT_FALSE(writes.empty());
            ASSERT_GE(writes.size(), 3u);
            // Packets, then the index and the final header.
            for (size_t i = 0; i + 2 < writes.size(); ++i) EXPECT_EQ(writes[i]->length, 12000) << i;
        }
    }
    // A caller's sink from start on.
    AsfSession s;
    s.video();
    Platform_failNextAllocations(1);
    errno = 0;
    EXPECT_EQ(s.start(), 0);
    EXPECT_EQ(errno, ENOMEM);
    ASSERT_EQ(s.sink.calls.size(), 2u);
    EXPECT_EQ(s.sink.calls[0].op, SINK_OPEN);
    EXPECT_EQ(s.sink.calls[1].op, SINK_CLOSE);
    EXPECT_EQ(s.recorder->packetBuffer, nullptr);
    s.sink.clear();
    ASSERT_EQ(s.start(), 1);
    EXPECT_NE(s.recorder->packetBuffer, nullptr);
    EXPECT_EQ(s.send(5000, 0, 1000, true), 0);
    s.stop();
    const AsfFile a = parseAsf(s.sink.image);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.dataPacketsCount, 1u);
}

// sendOneFrame passes a failed packet write back to the caller for the block
// that caused it, and the recording goes on.
// A packet write that fails or falls short is reported by the block that
// closed the packet; the output then takes nothing more, later blocks are
// refused with the error, and stop only closes it: the file keeps its
// provisional header and the packets before the failure.
TEST(AsfRecorder, ALostPacketWriteIsReportedAndEndsTheOutput) {
    // Two different negative codes show that the sink's own code is passed on; 6000 stands for a
    // short write, half of the 12000 bytes offered.
    for (const int32_t failure : {-1001, -3, 6000}) {
        SCOPED_TRACE(failure);
        AsfSession s;
        s.video();
        size_t packetWrites = 0;
        // The sink asks this function for the result of each call. Headers have another length and
        // are let through, so only packets are counted, and the second one fails. The counter is
        // captured by reference because it must keep its value between calls.
        s.sink.result = [&packetWrites, failure](const SinkCall& c, size_t) {
            if (c.op != SINK_WRITE || c.length != 12000) return 0;
            return ++packetWrites == 2 ? failure : 0;
        };
        ASSERT_EQ(s.start(), 1);
        const std::vector<uint8_t> provisional = s.sink.image;
        // A negative result reaches the caller unchanged. A short count is no error code, so it is
        // turned into ZENTAP_ERR_SINK_WRITE.
        const int32_t expected = failure < 0 ? failure : ZENTAP_ERR_SINK_WRITE;
        EXPECT_EQ(s.send(6000, 0, 1000, true), 0) << "placed, no packet written";
        // Two frames of 6000 bytes plus their headers cannot share a packet of 12000, so this send
        // completes the first packet.
        EXPECT_EQ(s.send(6000, 0, 1040, false), 0) << "closes packet 0, written";
        EXPECT_EQ(s.send(5000, 0, 1080, false), 0) << "placed in packet 1, still open";
        EXPECT_EQ(s.send(8000, 0, 1120, false), expected) << "closes packet 1, which the sink refused";
        // Even a key frame does not restart the output once it is lost.
        EXPECT_EQ(s.send(100, 0, 1160, true), expected) << "later blocks are refused";
        // Counted before stop, so that the check below sees only what stop itself adds: one call,
        // the close, without index, seek or final header.
        const size_t calls = s.sink.calls.size();
        s.stop();
        ASSERT_EQ(s.sink.calls.size(), calls + 1);
        EXPECT_EQ(s.sink.calls.back().op, static_cast<uint32_t>(SINK_CLOSE)) << "stop writes nothing more";
        // std::equal reads as many bytes of the image as the provisional header has, so the size
        // must be checked first.
        ASSERT_GE(s.sink.image.size(), provisional.size());
        EXPECT_TRUE(std::equal(provisional.begin(), provisional.end(), s.sink.image.begin()))
            << "the provisional header stays";
    }
}

}  // namespace
