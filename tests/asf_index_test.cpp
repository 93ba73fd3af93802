// The Simple Index: one entry per second of presentation time, each naming
// the latest key frame presented by then, from 0 to the end of the recording.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "asf_read.h"
#include "asf_session.h"

namespace {

struct Frame {
    uint32_t time;  // milliseconds after the first frame
    uint32_t videoLength;
    bool key;
};

struct IndexCase {
    const char* name;
    std::vector<Frame> frames;
    std::vector<int> entryKeyFrames;  // per entry, which key frame (in arrival order) it names
};

// Records the frames (first frame at 10000 ms) and returns the parsed file.
AsfFile record(AsfSession& s, const std::vector<Frame>& frames) {
    s.video();
    EXPECT_EQ(s.start(), 1);
    for (const Frame& f : frames) s.send(f.videoLength, 0, 10000 + f.time, f.key);
    s.stop();
    AsfFile a = parseAsf(s.sink.image);
    EXPECT_TRUE(a.ok) << a.error;
    return a;
}

class AsfIndexByTime : public ::testing::TestWithParam<IndexCase> {};

TEST_P(AsfIndexByTime, EntriesNameTheLatestKeyFrameAtEachSecond) {
    const IndexCase& c = GetParam();
    AsfSession s;
    const AsfFile a = record(s, c.frames);
    // Where each key frame landed, read from the packets themselves.
    std::vector<std::pair<uint32_t, uint16_t>> keyFrames;
    for (const AsfMediaObject& m : asfMediaObjects(a, s.sink.image)) {
        if (m.stream == 2 && m.keyFrame) keyFrames.emplace_back(m.firstPacket, static_cast<uint16_t>(m.packetSpan));
    }
    std::vector<std::pair<uint32_t, uint16_t>> expected;
    uint32_t maxCount = 0;
    for (int k : c.entryKeyFrames) {
        ASSERT_LT(static_cast<size_t>(k), keyFrames.size());
        expected.push_back(keyFrames[static_cast<size_t>(k)]);
        if (keyFrames[static_cast<size_t>(k)].second > maxCount) maxCount = keyFrames[static_cast<size_t>(k)].second;
    }
    ASSERT_TRUE(a.hasIndex);
    EXPECT_EQ(a.indexEntries, expected);
    EXPECT_EQ(a.indexInterval, 10000000u);
    EXPECT_EQ(a.indexMaxPacketCount, maxCount) << "among the entries only";
    EXPECT_EQ(a.fileSize, s.sink.image.size());
}

std::vector<Frame> everySecondKey(uint32_t seconds, uint32_t lastLength) {
    std::vector<Frame> frames;
    for (uint32_t t = 0; t <= seconds; ++t) frames.push_back({t * 1000, t == seconds ? lastLength : 11969, true});
    return frames;
}

std::vector<Frame> keyEveryTwoSeconds() {
    std::vector<Frame> frames;
    for (uint32_t t = 0; t <= 5000; t += 500) frames.push_back({t, t % 2000 == 0 ? 20000u : 3000u, t % 2000 == 0});
    return frames;
}

// Key frames each second from 0 to 8 s, and between 4 s and 5 s one stamped
// a second before the first frame.
std::vector<Frame> keyFrameBeforeTheFirst() {
    std::vector<Frame> frames;
    for (uint32_t t = 0; t <= 4000; t += 1000) frames.push_back({t, 11969, true});
    frames.push_back({0u - 1000u, 11969, true});
    for (uint32_t t = 5000; t <= 8000; t += 1000) frames.push_back({t, 11969, true});
    return frames;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsfIndexByTime,
    ::testing::Values(
        // One key frame, D = 0: the single entry names it.
        IndexCase{"OneKeyFrame", {{0, 1000, true}}, {0}},
        // One key frame, then 3.5 s of other frames: entries 0..3 all name it.
        IndexCase{"OneKeyFrameLongRecording", {{0, 1000, true}, {1000, 500, false}, {3500, 500, false}}, {0, 0, 0, 0}},
        // Key frames each second (presented at k s + 200 ms): entry k names
        // key frame k - 1; the last one (4200 ms, spread over 3 packets) is
        // presented after the last entry's time.
        IndexCase{"KeyEverySecond", everySecondKey(4, 30000), {0, 0, 1, 2, 3}},
        // A key frame every 2 s with other frames between, D = 5000.
        IndexCase{"KeyEveryTwoSeconds", keyEveryTwoSeconds(), {0, 0, 0, 1, 1, 2}},
        // A clock that steps back 2 s: the frame follows the previous one by a
        // frame interval (3040 ms), so the entries run to 3 s.
        IndexCase{"ClockStepsBack", {{0, 1000, true}, {3000, 1000, true}, {1000, 1000, false}}, {0, 0, 0, 0}},
        // A key frame stamped 2 s back is placed 40 ms after the one before it
        // (5040 ms), and the frame after it 3 s later by the new clock (8040
        // ms): from 6 s on the entries name the key frame that came last.
        IndexCase{"KeyFrameAfterAClockStepBack",
                  {{0, 11969, true}, {5000, 11969, true}, {3000, 11969, true}, {6000, 100, false}},
                  {0, 0, 0, 0, 0, 0, 2, 2, 2}},
        // A key frame stamped a second before the first frame is a clock jump:
        // it is placed 40 ms after key frame 4 (4040 ms), and the frames after
        // it are measured by its stamp, 6 s on (10040 ms and on). Key frame 4,
        // presented 40 ms before key frame 5, is named by no entry.
        IndexCase{"KeyFrameBeforeTheFirstFrame", keyFrameBeforeTheFirst(), {0, 0, 1, 2, 3, 5, 5, 5, 5, 5, 5, 6, 7, 8}}),
    [](const ::testing::TestParamInfo<IndexCase>& p) { return std::string(p.param.name); });

TEST(AsfIndex, TheOneKeyFrameIndexIs62Bytes) {
    AsfSession s;
    const AsfFile a = record(s, {{0, 1000, true}});
    const std::vector<const SinkCall*> w = s.writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[2]->length, 62);
    EXPECT_EQ(a.fileSize, 583u + 12050u + 62u);
}

// The index buffer holds 1024 entries and grows by 1024 more each time an
// entry past them is written, and only then. With the growth after the first
// `growths` refused, a recording of one key frame a second keeps its index
// up to 1024 x (growths + 1) entries, and one entry more loses it: the entry
// of the last key frame, which nothing follows, is written by stop.
TEST(AsfIndex, TheBufferGrowsBy1024EntriesWhenAnEntryNeedsIt) {
    struct Case {
        uint32_t entries;
        int growths;  // growths let through
        bool indexKept;
    };
    const Case cases[] = {{1024, 0, true}, {1025, 0, false}, {2048, 1, true},
                          {2049, 1, false}, {3072, 2, true}, {3073, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries");
        AsfSession s;
        s.sink.keepCallData = false;
        s.video();
        ASSERT_EQ(s.start(), 1);
        ASSERT_EQ(s.send(100, 0, 10000, true), 0);  // takes the first buffer
        Platform_failNextAllocations(1, c.growths);
        for (uint32_t t = 1; t < c.entries; ++t) ASSERT_EQ(s.send(100, 0, 10000 + t * 1000, true), 0) << t;
        s.stop();
        Platform_failNextAllocations(0);
        const AsfFile a = parseAsf(s.sink.image);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.hasIndex, c.indexKept);
        EXPECT_EQ(a.indexEntries.size(), c.indexKept ? c.entries : 0u);
    }
}

// Read modulo 2^32 its time would lie 2^32 - 800 ms ahead; it is a clock
// jump instead, placed one frame after the first (40 ms), and the frame
// after it lies 2 s later by its clock: 2040 ms, three entries, which the
// first buffer holds without asking for memory.
TEST(AsfIndex, AKeyFrameStampedBeforeTheFirstFrameDoesNotGrowTheIndex) {
    AsfSession s;
    s.video();
    ASSERT_EQ(s.start(), 1);
    EXPECT_EQ(s.send(100, 0, 10000, true), 0);
    Platform_failNextAllocations(1);
    EXPECT_EQ(s.send(100, 0, 9000, true), 0);
    EXPECT_EQ(s.send(100, 0, 11000, true), 0);
    s.stop();
    Platform_failNextAllocations(0);
    const AsfFile a = parseAsf(s.sink.image);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.indexEntries.size(), 3u);
}

// A first key frame whose index buffer finds no memory says so and is still
// the key frame that the entries before the next one name: an entry never
// names a later key frame than the one to start from. Key frames 1.5 s apart
// of 30000 bytes, so that each begins in a later packet.
TEST(AsfIndex, AFirstKeyFrameWithoutIndexMemoryIsStillTheOneItsEntriesName) {
    AsfSession s;
    s.sink.keepCallData = false;
    s.video();
    ASSERT_EQ(s.start(), 1);
    Platform_failNextAllocations(1);  // the first key frame's buffer
    EXPECT_EQ(s.send(30000, 0, 10000, true), ZENTAP_ERR_NO_INDEX_MEMORY);
    EXPECT_EQ(s.send(30000, 0, 11500, true), 0);
    EXPECT_EQ(s.send(30000, 0, 13000, true), 0);
    s.stop();
    Platform_failNextAllocations(0);
    const AsfFile a = parseAsf(s.sink.image);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(a.hasIndex);
    // Entries 0 and 1 (0 and 1000 ms) name the first key frame, in packet 0;
    // entries 2 and 3 the second (presented at 1700 ms), in a later packet.
    ASSERT_EQ(a.indexEntries.size(), 4u);
    EXPECT_EQ(a.indexEntries[0].first, 0u);
    EXPECT_EQ(a.indexEntries[1].first, 0u);
    EXPECT_GT(a.indexEntries[2].first, 0u);
}

// Without memory when a later key frame settles entries (a second key frame
// still without a buffer, or a buffer that cannot grow), the index of the
// recording is lost: not written and not counted in the file size. Each
// block whose index entry finds no memory says so; the block itself is
// recorded.
TEST(AsfIndex, ALostIndexIsNotWrittenAndNotCountedInTheFileSize) {
    struct Case {
        const char* name;
        int failFirst;  // allocations refused from the first key frame on
        uint32_t failAt;  // or: the key frame at which the growth of the buffer is refused (0: none)
    };
    for (const Case& c : {Case{"two key frames without a buffer", 2, 0}, Case{"a buffer that cannot grow", 0, 1024}}) {
        SCOPED_TRACE(c.name);
        AsfSession s;
        s.sink.keepCallData = false;
        s.video();
        ASSERT_EQ(s.start(), 1);
        Platform_failNextAllocations(c.failFirst);
        EXPECT_EQ(s.send(100, 0, 10000, true), c.failFirst > 0 ? ZENTAP_ERR_NO_INDEX_MEMORY : 0);
        EXPECT_EQ(s.send(100, 0, 11000, true), c.failFirst > 1 ? ZENTAP_ERR_NO_INDEX_MEMORY : 0);
        for (uint32_t t = 2; t <= 1030; ++t) {
            if (t == c.failAt) Platform_failNextAllocations(1);  // entry 1024 needs the buffer to grow
            // Entries are written up to each next key frame: the one after t 1024
            // is the block whose placement asks for the memory.
            EXPECT_EQ(s.send(100, 0, 10000 + t * 1000, true),
                      c.failAt != 0 && t == c.failAt + 1 ? ZENTAP_ERR_NO_INDEX_MEMORY : 0)
                << t;
        }
        s.stop();
        Platform_failNextAllocations(0);
        AsfFile a = parseAsf(s.sink.image);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_FALSE(a.hasIndex);
        EXPECT_EQ(a.fileSize, 583u + 50u + 12000u * a.packets.size());
        EXPECT_EQ(a.fileSize, s.sink.image.size());

        // The next recording collects its index again.
        s.sink.clear();
        ASSERT_EQ(s.start(), 1);
        s.send(100, 0, 10000, true);
        s.stop();
        a = parseAsf(s.sink.image);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.indexEntries, (std::vector<std::pair<uint32_t, uint16_t>>{{0, 1}}));
    }
}

TEST(AsfIndex, AudioOnlyRecordingsAndKeyFramesWithoutVideoGiveNoIndex) {
    AsfSession s;
    s.audio();
    ASSERT_EQ(s.start(), 1);
    s.send(0, 320, 1000, true);
    s.send(0, 320, 1040, false);
    s.stop();
    AsfFile a = parseAsf(s.sink.image);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_FALSE(a.hasIndex);
    EXPECT_EQ(a.packets.size(), 1u);

    AsfSession v;
    v.video();
    ASSERT_EQ(v.start(), 1);
    v.send(0, 0, 1000, true);
    v.send(500, 0, 1040, false);
    v.stop();
    a = parseAsf(v.sink.image);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_FALSE(a.hasIndex) << "an empty key frame is nothing to seek to";
}

}  // namespace
