// The inspector on avi files: well-formed files (one RIFF, or several with
// OpenDML indexes) pass, each kind of damage is reported with its own message.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "inspect_run.h"
#include "inspect_samples.h"
#include "platform/byte_order.h"

namespace {

// Layout of the video-plus-audio header.
constexpr size_t AVIH_DATA = 32;
// The stream length field of the video strh: avih data ends at 88, the strl list header takes 12
// bytes and the strh chunk header 8, and the field is 32 bytes into the data, so 88 + 12 + 8 + 32
// = 140.
constexpr size_t VIDEO_LENGTH = 140;
constexpr size_t AUDIO_LENGTH = 4392;
// The movi list starts at 8838, and its 12 bytes of id, size and type come before the first chunk.
// The list's size field is thus at FIRST_CHUNK - 8.
constexpr size_t FIRST_CHUNK = 8850;
// In this data the number of entries in use is at +4 and the first entry at +24. An entry has 16
// bytes: a 64-bit offset, then the size at +8 and the duration at +12.
constexpr size_t VIDEO_SUPER_INDEX = 220;  // data of the stream 0 "indx"
constexpr size_t ODML_LIST = 8570;
// The odml list header takes 12 bytes and the dmlh chunk header 8, so 8570 + 20 = 8590.
constexpr size_t DMLH_TOTAL = 8590;
// Small enough that about 200 KB of frames spread over five RIFFs, which exercises the OpenDML
// indexes without a large file.
constexpr uint64_t SPLIT = 50000;

// Both the single-RIFF and the multi-RIFF sample are built from these frames, so the header
// offsets above and the expected counts of 60 depend on them.
std::vector<SampleFrame> frames() { return sampleFrames(60, 25, 3000, 320); }
std::vector<uint8_t> goodAvi() { return buildAviSample(frames(), true); }
std::vector<uint8_t> multiRiffAvi() { return buildAviSample(frames(), true, SPLIT); }

uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return Bytes_getLe32(b.data() + at); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { Bytes_putLe32(b.data() + at, v); }
// Copies exactly four characters and no terminator, so short ids need their trailing space, as in
// "AVI ".
void putTag(std::vector<uint8_t>& b, size_t at, const char* tag) { std::copy(tag, tag + 4, b.begin() + static_cast<long>(at)); }

// Entry k of idx1: id, flags, offset, size.
size_t idx1Entry(const std::vector<uint8_t>& b, size_t k) { return findTag(b, "idx1") + 8 + 16 * k; }

TEST(InspectAviTest, WellFormedFilesAreConsistent) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    // Includes the edge cases of zero-length video chunks and of a file with no frames at all,
    // both of which must pass without any message.
    const std::vector<Case> cases = {
        {"video and audio", goodAvi()},
        {"video only", buildAviSample(frames(), false)},
        {"empty video chunks", buildAviSample(sampleFrames(30, 10, 0, 161), true)},
        {"no frames", buildAviSample({}, true)},
        {"several RIFFs", multiRiffAvi()},
        {"several RIFFs, video only", buildAviSample(frames(), false, SPLIT)},
        {"plain, with a rec list and absolute idx1 offsets", buildPlainAviSample()},
    };
    for (const Case& c : cases) {
        const InspectOutcome r = inspectBytes(c.file, "good.avi");
        EXPECT_EQ(r.status, INSPECT_CONSISTENT) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(InspectAviTest, ReportsChunksStreamsAndIndexes) {
    InspectOutcome r = inspectBytes(goodAvi(), "one.avi", true);
    ASSERT_EQ(r.status, INSPECT_CONSISTENT) << r.err;
    auto json = nlohmann::json::parse(r.out);
    const auto& riff = json["structure"][0];
    EXPECT_EQ(riff["label"], "AVI ");
    EXPECT_EQ(riff["children"][0]["label"], "hdrl");
    // The hdrl list starts at 12, so 12 + 8 + 8818 = 8838 is where the movi list must begin.
    EXPECT_EQ(riff["children"][0]["size"], 8818);
    EXPECT_EQ(riff["children"][1]["label"], "movi");
    EXPECT_EQ(riff["children"][1]["offset"], 8838);
    // 60 video and 60 audio chunks, one of each per frame. The idx1 count further down must be the
    // same 120.
    EXPECT_EQ(riff["children"][1]["fields"]["chunks"], 120);
    EXPECT_EQ(json["streams"][0]["fields"]["codec"], "H264");
    EXPECT_EQ(json["streams"][0]["fields"]["chunks"], 60);
    EXPECT_EQ(json["streams"][0]["fields"]["durationMs"], 2400);
    EXPECT_EQ(json["streams"][1]["fields"]["formatTag"], 6);
    EXPECT_EQ(json["indexes"][0]["name"], "idx1");
    EXPECT_EQ(json["indexes"][0]["fields"]["entries"], 120);
    EXPECT_EQ(json["indexes"][0]["fields"]["videoKeyFrames"], 3);
    EXPECT_EQ(json["indexes"][0]["fields"]["firstChunkOffset"], 8850);
    // Audio runs at 8 bytes per millisecond, so 60 chunks of 320 bytes last 2400 ms, the same as
    // 60 video frames of 40 ms.
    EXPECT_EQ(json["streams"][1]["fields"]["durationMs"], 60 * 320 / 8);

    r = inspectBytes(multiRiffAvi(), "many.avi", true);
    ASSERT_EQ(r.status, INSPECT_CONSISTENT) << r.err;
    // Assigning the new document destroys the old one, and `riff` refers into the old one, so it
    // must not be used from here on.
    json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["details"]["riffs"], 5);
    // One standard index per stream in each RIFF: 2 * 5.
    EXPECT_EQ(json["details"]["standardIndexChunks"], 10);
    EXPECT_EQ(json["details"]["extendedTotalFrames"], 60);
    EXPECT_EQ(json["structure"][1]["label"], "AVIX");
}

// One row of the damage table. `multiRiff` picks the file to damage: the OpenDML index cases need
// the split file, the idx1 and plain header cases use the single RIFF.
struct Damage {
    const char* name;
    bool multiRiff;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* message;
};

// Has GoogleTest print the case name instead of the bytes of the struct.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class InspectAviDamageTest : public ::testing::TestWithParam<Damage> {};

// The file is built anew for every row. Only a piece of the message has to appear, since a single
// edit can lead to further findings.
TEST_P(InspectAviDamageTest, ReportsTheDamage) {
    std::vector<uint8_t> file = GetParam().multiRiff ? multiRiffAvi() : goodAvi();
    GetParam().apply(file);
    const InspectOutcome r = inspectBytes(file, "damaged.avi");
    EXPECT_EQ(r.status, INSPECT_INCONSISTENT) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_TRUE(everyLineNames(r.err, "damaged.avi")) << r.err;
}

// Fields are found by adding to the layout constants or to a tag's position: avih keeps total
// frames at +16 and the stream count at +24, and an idx1 entry has its offset at +8 and its size
// at +12. Renaming a chunk to JUNK hides it but keeps its size, so the chunks after it can still
// be reached. The stream 1 length counts bytes, hence 60 * 320 = 19200. Setting the RIFF size to
// 9000 ends it at 9008, inside the movi list.
INSTANTIATE_TEST_SUITE_P(
    Table, InspectAviDamageTest,
    ::testing::Values(
        Damage{"Truncated", false, [](std::vector<uint8_t>& b) { b.resize(b.size() - 1000); },
               "'RIFF' at offset 0 declares 211130 bytes, but the file ends 210130 bytes after its header"},
        Damage{"Idx1Offset", false, [](std::vector<uint8_t>& b) { put32(b, idx1Entry(b, 3) + 8, get32(b, idx1Entry(b, 3) + 8) + 2); },
               "where no chunk starts"},
        Damage{"Idx1Size", false, [](std::vector<uint8_t>& b) { put32(b, idx1Entry(b, 0) + 12, 7); },
               "idx1 entry 0 gives size 7, but the '00dc' chunk at offset 8850 holds 3000 bytes"},
        Damage{"Idx1Id", false, [](std::vector<uint8_t>& b) { putTag(b, idx1Entry(b, 0), "01wb"); },
               "idx1 entry 0 names '01wb', but the chunk at offset 8850 is '00dc'"},
        Damage{"Idx1Order", false,
               [](std::vector<uint8_t>& b) {
                   // Exchanges the 16 bytes of entry 0 with those of entry 1. Both entries still
                   // describe real chunks correctly, so only their order is wrong.
                   std::swap_ranges(b.begin() + static_cast<long>(idx1Entry(b, 0)), b.begin() + static_cast<long>(idx1Entry(b, 1)),
                                    b.begin() + static_cast<long>(idx1Entry(b, 1)));
               },
               "idx1 entry 1 is not in file order"},
        Damage{"Idx1Missing", false, [](std::vector<uint8_t>& b) { putTag(b, findTag(b, "idx1"), "JUNK"); },
               "main header flags an index, but the first RIFF has no idx1"},
        Damage{"VideoLength", false, [](std::vector<uint8_t>& b) { put32(b, VIDEO_LENGTH, 59); }, "stream 0: header length 59, the file holds 60"},
        Damage{"AudioLength", false, [](std::vector<uint8_t>& b) { put32(b, AUDIO_LENGTH, 1); },
               "stream 1: header length 1, the file holds 19200"},
        Damage{"TotalFrames", false, [](std::vector<uint8_t>& b) { put32(b, AVIH_DATA + 16, 7); },
               "main header total frames 7, the file holds 60"},
        Damage{"StreamCount", false, [](std::vector<uint8_t>& b) { put32(b, AVIH_DATA + 24, 3); },
               "main header says 3 streams, the hdrl list holds 2"},
        Damage{"ChunkSize", false, [](std::vector<uint8_t>& b) { put32(b, FIRST_CHUNK + 4, 100000000); },
               "chunk '00dc' at offset 8850 declares 100000000 bytes, but its list 'movi' ends"},
        Damage{"RiffForm", false, [](std::vector<uint8_t>& b) { putTag(b, 8, "AVIX"); }, "RIFF 1 at offset 0 has form 'AVIX', expected 'AVI '"},
        Damage{"UndeclaredStream", false, [](std::vector<uint8_t>& b) { putTag(b, findTag(b, "01wb", FIRST_CHUNK), "02wb"); },
               "1 chunks belong to stream 2, which the header does not declare"},
        Damage{"RiffTooShort", false, [](std::vector<uint8_t>& b) { put32(b, 4, 9000); }, "stands outside any RIFF"},
        Damage{"TrailingBytes", false, [](std::vector<uint8_t>& b) { b.resize(b.size() + 3, 0); },
               "3 bytes at offset 211138 after the last RIFF"},
        Damage{"StandardIndexEntry", true,
               [](std::vector<uint8_t>& b) {
                   // The first entry is 32 bytes from the tag: 8 of chunk header and 24 of index
                   // header. Entries give the position of chunk data relative to the base 8846.
                   // The first chunk's data is at 8858, so the entry holds 12, and adding 2 makes
                   // it point at 8860.
                   const size_t ix = findTag(b, "ix00", FIRST_CHUNK);
                   put32(b, ix + 32, get32(b, ix + 32) + 2);
               },
               "ix00 in RIFF 1 entry 0 points at offset 8860, where no chunk's data starts"},
        Damage{"StandardIndexCount", true,
               [](std::vector<uint8_t>& b) {
                   // Lowers the count at +12 but leaves the chunk size alone, so the size no
                   // longer fits 24 bytes of header plus 8 per entry.
                   const size_t ix = findTag(b, "ix00", FIRST_CHUNK);
                   put32(b, ix + 12, get32(b, ix + 12) - 1);
               },
               "in a chunk of"},
        Damage{"StandardIndexBase", true, [](std::vector<uint8_t>& b) { put32(b, findTag(b, "ix01", FIRST_CHUNK) + 20, 4); },
               "ix01 in RIFF 1 has base offset 4, its movi list stands at 8846"},
        Damage{"SuperIndexOffset", true, [](std::vector<uint8_t>& b) { put32(b, VIDEO_SUPER_INDEX + 24, get32(b, VIDEO_SUPER_INDEX + 24) + 4); },
               "stream 0: indx entry 0 points at offset"},
        Damage{"SuperIndexInUse", true, [](std::vector<uint8_t>& b) { put32(b, VIDEO_SUPER_INDEX + 4, 4); },
               "stream 0: indx lists 4 standard indexes, the file has 5 RIFFs"},
        Damage{"SuperIndexDuration", true, [](std::vector<uint8_t>& b) { put32(b, VIDEO_SUPER_INDEX + 24 + 12, 99); },
               "stream 0: indx entry 0 gives duration 99"},
        Damage{"SuperIndexSize", true, [](std::vector<uint8_t>& b) { put32(b, VIDEO_SUPER_INDEX + 24 + 8, 99); },
               "stream 0: indx entry 0 gives size 99"},
        Damage{"ExtendedTotal", true, [](std::vector<uint8_t>& b) { put32(b, DMLH_TOTAL, 61); },
               "extended header total frames 61, the file holds 60"},
        Damage{"NoOdmlList", true, [](std::vector<uint8_t>& b) { putTag(b, ODML_LIST, "JUNK"); },
               "the file has 5 RIFFs but no odml extended header list"},
        Damage{"SecondRiffForm", true, [](std::vector<uint8_t>& b) { putTag(b, findTag(b, "AVIX"), "AVI "); },
               "RIFF 2 at offset"}),
    [](const ::testing::TestParamInfo<Damage>& param) { return std::string(param.param.name); });

// A recording that never stopped: RIFF and movi sizes 0, no idx1.
TEST(InspectAviTest, InterruptedRecordingIsStillWalked) {
    std::vector<uint8_t> file = goodAvi();
    // Cuts right where idx1 begins, so every movi chunk stays whole.
    file.resize(findTag(file, "idx1"));
    put32(file, 4, 0);
    // The size field of the movi list, at 8842.
    put32(file, FIRST_CHUNK - 8, 0);
    const InspectOutcome r = inspectBytes(file, "cut.avi", true);
    EXPECT_EQ(r.status, INSPECT_INCONSISTENT);
    EXPECT_NE(r.err.find("RIFF at offset 0 has size 0: the recording was not completed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("movi list at offset 8838 has size 0"), std::string::npos) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    // With both sizes 0 the walk cannot rely on them for an end, yet all 60 chunks of each stream
    // must be counted.
    EXPECT_EQ(json["streams"][0]["fields"]["chunks"], 60);
    EXPECT_EQ(json["streams"][1]["fields"]["chunks"], 60);
}

TEST(InspectAviTest, DeeplyNestedListsAreReportedNotFollowed) {
    // RIFF 'AVI ' holding 40 lists nested one in another, each 12 bytes more than the one inside.
    const int depth = 40;
    // 12 bytes for the RIFF and 12 for each list, 492 in all.
    std::vector<uint8_t> file(12 + 12 * depth, 0);
    putTag(file, 0, "RIFF");
    put32(file, 4, static_cast<uint32_t>(file.size() - 8));
    putTag(file, 8, "AVI ");
    for (int i = 0; i < depth; ++i) {
        const size_t at = 12 + 12 * static_cast<size_t>(i);
        putTag(file, at, "LIST");
        // Each list reaches to the end of the file: the outermost, at 12, holds 472 bytes, and the
        // innermost, at 480, holds 4, just its own type. All sizes are therefore valid, and depth
        // is the only thing to report.
        put32(file, at + 4, static_cast<uint32_t>(file.size() - at - 8));
        putTag(file, at + 8, "abcd");
    }
    const InspectOutcome r = inspectBytes(file, "nested.avi");
    EXPECT_EQ(r.status, INSPECT_INCONSISTENT);
    EXPECT_NE(r.err.find("is nested deeper than 8 levels"), std::string::npos) << r.err;
}

}  // namespace
