// The inspector on qrf files: well-formed files pass, each kind of damage is
// reported with its own message.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "inspect_run.h"
#include "inspect_samples.h"
#include "platform/byte_order.h"
#include "temp_dir.h"

namespace {

// Builds qrf files in memory, patches chosen bytes and compares the status, report and messages
// that the inspector returns. The 60-frame sample is the common starting point, and the damage
// test applies one table entry to a fresh copy of it, so no case sees another's change. The
// patches use fixed little-endian header offsets: file size at 8, duration at 12, index offset at
// 20, last timestamp at 28. Expected texts hold literal sizes and times, so changing the sample's
// arguments means working them out again.
std::vector<uint8_t> goodQrf() { return buildQrfSample(sampleFrames(60, 25, 3000, 320)); }

// Reads through a raw pointer, so at + 4 must not exceed b.size(); take offsets from the intact
// sample before shortening it.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return Bytes_getLe32(b.data() + at); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { Bytes_putLe32(b.data() + at, v); }

TEST(InspectQrfTest, WellFormedFilesAreConsistent) {
    const std::vector<std::vector<uint8_t>> files = {
        goodQrf(),
        buildQrfSample({}),                                   // a recording that took no frame
        buildQrfSample(sampleFrames(1, 1, 1000, 0)),          // a single key frame
        buildQrfSample(sampleFrames(10, 1, 0, 0)),            // empty blocks, all key frames
        buildQrfSample(sampleFrames(25610, 1, 0, 0, 1)),      // more key frames than the index holds
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const InspectOutcome r = inspectBytes(files[i], "good.qrf");
        EXPECT_EQ(r.status, INSPECT_CONSISTENT) << "file " << i << "\n" << r.err;
        EXPECT_EQ(r.err, "");
    }
}

TEST(InspectQrfTest, ReportsCountsAndIndexInJson) {
    const InspectOutcome r = inspectBytes(goodQrf(), "good.qrf", true);
    ASSERT_EQ(r.status, INSPECT_CONSISTENT) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["format"], "qrf");
    EXPECT_EQ(json["details"]["records"], 60);
    // With a key frame every 25th, frames 0, 25 and 50 are the key frames.
    EXPECT_EQ(json["details"]["keyFrames"], 3);
    // 60 frames 40 ms apart span 59 intervals, 2360 ms; the last frame adds no display time.
    EXPECT_EQ(json["details"]["durationMs"], 59 * 40);
    EXPECT_EQ(json["indexes"][0]["fields"]["entries"], 3);
    EXPECT_EQ(json["indexes"][0]["fields"]["firstEntryOffset"], 128);
    // The third structure part is the index block, so its reported offset must equal the header's
    // index offset.
    EXPECT_EQ(json["structure"][2]["offset"], get32(goodQrf(), 20));
    EXPECT_EQ(json["consistent"], true);
}

TEST(InspectQrfTest, TextOutputShowsStructure) {
    const InspectOutcome r = inspectBytes(goodQrf(), "good.qrf");
    EXPECT_NE(r.out.find("frame records size="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("records=60 keyFrames=3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("consistent\n"), std::string::npos);
}

struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    int status;
    // Matched as a substring of the error text, so an entry may leave out details that vary and
    // other messages may appear beside it.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Damage;
// without it a failing case would print the struct as raw bytes.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class InspectQrfDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(InspectQrfDamageTest, ReportsTheDamage) {
    std::vector<uint8_t> file = goodQrf();
    GetParam().apply(file);
    const InspectOutcome r = inspectBytes(file, "damaged.qrf");
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_TRUE(everyLineNames(r.err, "damaged.qrf")) << r.err;
}

const size_t FIRST_RECORD = 128;

// Reads the header field afresh on each call, so a patch that overwrites offset 20 must call this
// first.
size_t indexOffset(const std::vector<uint8_t>& b) { return get32(b, 20); }

// The index is a 16-byte head with the entry count at +4, then 8-byte entries of offset and
// timestamp. Entry 0's timestamp is thus at +20 and entry 1's offset at +24; a count of 4 claims
// 16 + 4 * 8 = 48 bytes where 40 exist. LastTimestamp raises the duration as well, so that last
// minus first still fits and only the comparison with the last record (3360) fails. 0xFFFFFFF0
// plus the 16-byte head would wrap to 0 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, InspectQrfDamageTest,
    ::testing::Values(
        Damage{"ShorterThanHeader", [](std::vector<uint8_t>& b) { b.resize(100); }, 1, "shorter than the 128-byte header"},
        Damage{"WrongTag", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, 1, "header tag is 'X0HG'"},
        Damage{"WrongFileSize", [](std::vector<uint8_t>& b) { put32(b, 8, get32(b, 8) + 1); }, 1,
               "header file size 200503 differs from the file's size 200502"},
        Damage{"TruncatedInRecords", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }, 1,
               "does not leave room for an index block"},
        Damage{"IndexEntryOffByOne", [](std::vector<uint8_t>& b) { put32(b, indexOffset(b) + 16 + 8, get32(b, indexOffset(b) + 24) + 1); },
               1, "index entry 1 points at offset"},
        Damage{"IndexEntryTimestamp", [](std::vector<uint8_t>& b) { put32(b, indexOffset(b) + 20, 7); }, 1,
               "index entry 0 has timestamp 7, but the frame record at offset 128 has 1000"},
        Damage{"IndexCountTooLarge", [](std::vector<uint8_t>& b) { put32(b, indexOffset(b) + 4, 4); }, 1,
               "index block holds 4 entries (48 bytes) but 40 bytes follow"},
        Damage{"RecordRunsIntoIndex", [](std::vector<uint8_t>& b) { put32(b, FIRST_RECORD + 4, 0x7FFFFFFF); }, 1,
               "frame record 0 at offset 128 needs"},
        Damage{"Provisional", [](std::vector<uint8_t>& b) { put32(b, 8, 0), put32(b, 20, 0); }, 1, "header is provisional"},
        Damage{"WrongDuration", [](std::vector<uint8_t>& b) { put32(b, 12, 5); }, 1, "header duration 5 is not"},
        Damage{"LastTimestamp", [](std::vector<uint8_t>& b) { put32(b, 28, get32(b, 28) + 40), put32(b, 12, get32(b, 12) + 40); }, 1,
               "header last timestamp 3400 differs from the last frame record's 3360"},
        Damage{"KeyFrameNotIndexed",
               [](std::vector<uint8_t>& b) {
                   // Lowers the count to 2, cuts the last entry's 8 bytes and corrects the file
                   // size, so the sizes still agree and the third key frame's missing entry is
                   // what remains to report.
                   const size_t at = indexOffset(b);
                   put32(b, at + 4, 2);
                   b.resize(b.size() - 8);
                   put32(b, 8, static_cast<uint32_t>(b.size()));
               },
               1, "index has 2 entries, but the file holds 3 key frames"},
        Damage{"EntryOnNonKeyFrame",
               [](std::vector<uint8_t>& b) {
                   // Clear the key flag of the second indexed record.
                   b[get32(b, indexOffset(b) + 24) + 14] = 0;
               },
               1, "which is not a key frame"},
        Damage{"FirstRecordNotKey", [](std::vector<uint8_t>& b) { b[FIRST_RECORD + 14] = 0; }, 1,
               "the first frame record (offset 128) is not a key frame"},
        Damage{"IndexOffsetPastEnd", [](std::vector<uint8_t>& b) { put32(b, 20, 0xFFFFFFF0u); }, 1,
               "index offset 4294967280 does not leave room"}),
    [](const ::testing::TestParamInfo<Damage>& param) { return std::string(param.param.name); });

TEST(InspectQrfTest, UnknownAndUnreadableFilesGiveStatusTwo) {
    // 300 bytes are more than a qrf header, so the length alone does not explain the rejection.
    const std::vector<uint8_t> noise(300, 0x5A);
    InspectOutcome r = inspectBytes(noise, "noise.bin");
    EXPECT_EQ(r.status, INSPECT_UNREADABLE);
    EXPECT_EQ(r.err, "noise.bin: unknown format (not an asf, avi or qrf file)\n");

    TempDir dir;
    r = inspectPath(dir.file("missing.qrf"));
    EXPECT_EQ(r.status, INSPECT_UNREADABLE);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
    r = inspectPath(dir.path());
    EXPECT_EQ(r.status, INSPECT_UNREADABLE);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

TEST(InspectQrfTest, ReadsFromDiskLikeFromMemory) {
    TempDir dir;
    std::vector<uint8_t> file = goodQrf();
    // A wrong duration gives both runs an error message to compare, not just two empty texts.
    put32(file, 12, 5);
    ASSERT_TRUE(writeFileBytes(dir.file("a.qrf"), file));
    const InspectOutcome fromDisk = inspectPath(dir.file("a.qrf"));
    // Messages begin with the given name, so the memory run gets the full path to make the error
    // texts equal.
    const InspectOutcome fromMemory = inspectBytes(file, dir.file("a.qrf"));
    EXPECT_EQ(fromDisk.status, INSPECT_INCONSISTENT);
    EXPECT_EQ(fromDisk.out, fromMemory.out);
    EXPECT_EQ(fromDisk.err, fromMemory.err);
}

TEST(InspectQrfTest, ManyProblemsAreCappedWithACount) {
    std::vector<uint8_t> file = buildQrfSample(sampleFrames(300, 1, 10, 0));
    const size_t at = indexOffset(file);
    // Sample timestamps start at 1000, so 1 is wrong for each entry. The last write, k = 299,
    // covers bytes 2412 to 2415, the end of the 16 + 300 * 8 byte index.
    for (size_t k = 0; k < 300; ++k) put32(file, at + 16 + 8 * k + 4, 1);  // every timestamp wrong
    const InspectOutcome r = inspectBytes(file, "many.qrf");
    EXPECT_EQ(r.status, INSPECT_INCONSISTENT);
    size_t lines = 0;
    for (char c : r.err) lines += c == '\n' ? 1 : 0;
    // 100 inconsistencies are listed and one closing line counts the other 200.
    EXPECT_EQ(lines, 101u);
    EXPECT_NE(r.err.find("many.qrf: 200 further inconsistencies not listed"), std::string::npos) << r.err;
}

}  // namespace
