// The inspector on asf files: well-formed files pass, each kind of damage is
// reported with its own message.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "inspect_run.h"
#include "inspect_samples.h"
#include "platform/byte_order.h"

namespace {

// Both streams: the header is 750 bytes, packets start there.
constexpr size_t HEADER_SIZE = 750;
// Packets have a fixed size, so packet k starts at HEADER_SIZE + k * PACKET_SIZE. In the good
// sample, packet 16 is the last of 17 and starts at 750 + 192000 = 192750.
constexpr size_t PACKET_SIZE = 12000;
// Start of the File Properties object. The tests add field offsets to it: 40 for the file size, 56
// for the packet count, 64 for the play duration, 88 for the flags.
constexpr size_t FILE_PROPERTIES = 304;
// The Data Object has 50 bytes of its own before the packets, so 700 + 50 gives HEADER_SIZE. Its
// size field is at +16 and its packet count at +40.
constexpr size_t DATA_OBJECT = 700;
// The 14 bytes are 13 of packet header and one payload count byte. In the payload header that
// follows, the stream number is at 0, the object number at 1, the offset into the media object at
// 2 and the replicated data length at 6. Eight replicated bytes come next, which puts the payload
// length at 15.
constexpr size_t FIRST_PAYLOAD = HEADER_SIZE + 14;

// 60 frames 40 ms apart with every 25th a key frame, so key frames fall at 0, 1000 and 2000 ms.
// The literal numbers in the damage table (17 packets, 204824 bytes, 3 index entries) follow from
// these arguments and must be worked out again if one changes.
std::vector<uint8_t> goodAsf() { return buildAsfSample(sampleFrames(60, 25, 3000, 320), 3); }

// These helpers check no bounds: the caller must keep the whole field, from `at` to its last byte,
// inside the buffer.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { return Bytes_getLe32(b.data() + at); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { Bytes_putLe16(b.data() + at, v); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { Bytes_putLe32(b.data() + at, v); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { Bytes_putLe64(b.data() + at, v); }

// The Simple Index Object ends the file; its entries are 6 bytes each.
size_t simpleIndex(const std::vector<uint8_t>& b) {
    // The entry count is the last field before the entries, at offset 52 of the object. With 3
    // entries the object is 56 + 18 = 74 bytes long, so the count lies 22 bytes before the end of
    // the file. A sample with another number of entries would make this read land on the wrong
    // bytes.
    const uint32_t entries = get32(b, b.size() - 4 - 6 * 3);  // the sample has 3 entries
    return b.size() - (56 + 6 * size_t{entries});
}
// An entry begins with its 32-bit packet number, which is the field the index damage cases
// overwrite.
size_t indexEntry(const std::vector<uint8_t>& b, size_t k) { return simpleIndex(b) + 56 + 6 * k; }

TEST(InspectAsfTest, WellFormedFilesAreConsistent) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<SampleFrame> sparse = sampleFrames(200, 80, 2000, 0);       // key frames 3.2 s apart
    std::vector<SampleFrame> bigKeys = sampleFrames(12, 4, 30000, 0);       // key frames over three packets
    std::vector<SampleFrame> tiny = sampleFrames(400, 50, 10, 4, 10);       // 63 payloads close packets
    // The second argument of buildAsfSample selects streams as bits: 1 is audio, 2 is video, 3 is
    // both.
    const std::vector<Case> cases = {
        {"both streams", goodAsf()},
        {"video only", buildAsfSample(sampleFrames(60, 25, 3000, 320), 2)},
        {"audio only", buildAsfSample(sampleFrames(60, 25, 3000, 320), 1)},
        {"sparse key frames", buildAsfSample(sparse, 2)},
        {"large key frames", buildAsfSample(bigKeys, 3)},
        {"tiny frames", buildAsfSample(tiny, 3)},
        {"one key frame", buildAsfSample(sampleFrames(1, 1, 1000, 0), 2)},
    };
    for (const Case& c : cases) {
        // A well-formed file must also leave the error output empty, so a stray warning fails the
        // case even when the status is right. EXPECT rather than ASSERT lets the remaining cases
        // run, and the case name tells them apart.
        const InspectOutcome r = inspectBytes(c.file, "good.asf");
        EXPECT_EQ(r.status, INSPECT_CONSISTENT) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

TEST(InspectAsfTest, ReportsObjectsStreamsAndIndex) {
    // Without the audio stream the header is 583 bytes rather than the 700 of the two-stream
    // sample. The last argument asks for the JSON report that is parsed from r.out below.
    const InspectOutcome r = inspectBytes(buildAsfSample(sampleFrames(12, 4, 30000, 0), 2), "big.asf", true);
    // ASSERT ends the test here, so that a failed inspection shows its messages instead of failing
    // later on missing report fields.
    ASSERT_EQ(r.status, INSPECT_CONSISTENT) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    const auto& header = json["structure"][0];
    EXPECT_EQ(header["type"], "Header");
    EXPECT_EQ(header["size"], 583);
    EXPECT_EQ(header["children"][3]["type"], "Stream Properties");
    EXPECT_EQ(header["children"][3]["offset"], 454);
    EXPECT_EQ(json["structure"][1]["type"], "Data");
    EXPECT_EQ(json["structure"][1]["offset"], 583);
    EXPECT_EQ(json["streams"][0]["fields"]["mediaObjects"], 12);
    // Every fourth of the 12 frames is a key frame: 0, 4 and 8.
    EXPECT_EQ(json["streams"][0]["fields"]["keyFrames"], 3);
    EXPECT_EQ(json["streams"][0]["fields"]["compression"], "MP4S");
    // The last frame starts at 11 * 40 = 440 ms, and presentation times are shifted by 200 ms,
    // which gives 640.
    EXPECT_EQ(json["details"]["playDurationMs"], 11 * 40 + 200);
    // 12 frames of ~30000 bytes: 11969 + 11969 + rest, packed one after another.
    EXPECT_EQ(json["details"]["packets"], 31);
    // The whole clip lasts less than half a second, so one index entry at 0 s covers it, although
    // it has three key frames.
    EXPECT_EQ(json["indexes"][0]["fields"]["entries"], 1);
    EXPECT_EQ(json["indexes"][0]["fields"]["firstPacket"], 0);

    // Key frames 1 s apart: entries 0 and 1 name the first, entry 2 the second.
    const InspectOutcome both = inspectBytes(goodAsf(), "both.asf", true);
    // Taken by value on purpose: the parsed document is a temporary, and a reference into it would
    // dangle after this statement.
    const auto index = nlohmann::json::parse(both.out)["indexes"][0]["fields"];
    EXPECT_EQ(index["entries"], 3);
    EXPECT_EQ(index["distinctPackets"], 2);
    EXPECT_EQ(index["entriesOnKeyFrames"], 3);
}

// One row of the damage table: an edit made in place on a good file, which may also change its
// length, and a piece of the message the inspector must then print.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* message;
};

// GoogleTest finds this overload by argument lookup, so it has to stay in the namespace of Damage.
// Without it a failing case would print the raw bytes of the struct.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class InspectAsfDamageTest : public ::testing::TestWithParam<Damage> {};

// Each case edits its own freshly built file, so damage cannot carry over from one row to the
// next. The message is searched for as a substring because one edit may upset several checks and
// bring further lines with it.
TEST_P(InspectAsfDamageTest, ReportsTheDamage) {
    std::vector<uint8_t> file = goodAsf();
    GetParam().apply(file);
    const InspectOutcome r = inspectBytes(file, "damaged.asf");
    EXPECT_EQ(r.status, INSPECT_INCONSISTENT) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_TRUE(everyLineNames(r.err, "damaged.asf")) << r.err;
}

// Expected numbers come from the layout: the Data Object is 50 + 17 * 12000 = 204050 bytes, starts
// at 700 and so ends at 204750, and the 74-byte index brings the file to 204824. Cutting 5000
// bytes therefore removes the index and part of the last packet. Durations are in 100 ns units, so
// 10000000 means 1000 ms, while the last frame presents at 59 * 40 + 200 = 2560 ms. The lambda at
// the end turns `name` into the test name, so names must be unique and contain letters, digits or
// underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, InspectAsfDamageTest,
    ::testing::Values(
        Damage{"Truncated", [](std::vector<uint8_t>& b) { b.resize(b.size() - 5000); },
               "Data object at offset 700 declares 204050 bytes, but the file ends"},
        Damage{"HeaderObjectCount", [](std::vector<uint8_t>& b) { put32(b, 24, 6); }, "Header Object declares 6 header objects but holds 5"},
        Damage{"ChildSize", [](std::vector<uint8_t>& b) { put64(b, 30 + 16, 270); }, "its strings need 274 bytes, its size is 270"},
        Damage{"HeaderSize", [](std::vector<uint8_t>& b) { put64(b, 16, 720); }, "Header Object: its objects end"},
        Damage{"FileSize", [](std::vector<uint8_t>& b) { put64(b, FILE_PROPERTIES + 40, 1); },
               "File Properties file size 1 differs from the file's size 204824"},
        Damage{"PacketCount", [](std::vector<uint8_t>& b) { put64(b, FILE_PROPERTIES + 56, 18); },
               "File Properties count 18 data packets, the Data Object 17"},
        Damage{"DataObjectPackets", [](std::vector<uint8_t>& b) { put64(b, DATA_OBJECT + 40, 16); },
               "Data Object size 204050 is not 50 + 16 packets x 12000 bytes"},
        Damage{"Broadcast", [](std::vector<uint8_t>& b) { put32(b, FILE_PROPERTIES + 88, 1); }, "flags say Broadcast"},
        Damage{"PlayDuration", [](std::vector<uint8_t>& b) { put64(b, FILE_PROPERTIES + 64, 10000000); },
               "presents at 2560 ms, beyond the play duration of 1000 ms"},
        Damage{"PayloadLength", [](std::vector<uint8_t>& b) { put16(b, FIRST_PAYLOAD + 15, 0xFFFF); },
               "packet 0 payload 0: length 65535 runs past the end of the packet's payload area"},
        Damage{"PaddingLength", [](std::vector<uint8_t>& b) { put16(b, HEADER_SIZE + 16 * PACKET_SIZE + 5, 0); },
               "packet 16: payloads end"},
        Damage{"ErrorCorrectionFlags", [](std::vector<uint8_t>& b) { b[HEADER_SIZE + PACKET_SIZE] = 0x90; },
               "packet 1: error correction flags 0x90"},
        Damage{"UndeclaredStream", [](std::vector<uint8_t>& b) { b[FIRST_PAYLOAD] = 0x83; }, "stream 3 is not declared in the header"},
        Damage{"MediaObjectOffset",
               [](std::vector<uint8_t>& b) {
                   // The first payload of packet 1 continues the frame cut off at the end of packet 0.
                   put32(b, HEADER_SIZE + PACKET_SIZE + 14 + 2, get32(b, HEADER_SIZE + PACKET_SIZE + 14 + 2) + 5);
               },
               "packet 1: stream 2 payload continues media object"},
        Damage{"IndexBeyondPackets", [](std::vector<uint8_t>& b) { put32(b, indexEntry(b, 0), 1000); },
               "Simple Index entry 0 points at packet 1000, beyond the last packet (17 packets)"},
        Damage{"IndexOnNoKeyFrame", [](std::vector<uint8_t>& b) { put32(b, indexEntry(b, 1), 1); },
               "Simple Index entry 1 points at packet 1, where no video key frame starts"},
        Damage{"IndexWrongTime", [](std::vector<uint8_t>& b) { put32(b, indexEntry(b, 0), get32(b, indexEntry(b, 2))); },
               "Simple Index entry 0 (0 ms) names packet"},
        Damage{"IndexEntryCount",
               [](std::vector<uint8_t>& b) {
                   // Find the object before changing its count, because simpleIndex computes the
                   // start from that count. Four entries would need 56 + 24 = 80 bytes, but the
                   // object still has 74.
                   const size_t at = simpleIndex(b);
                   put32(b, at + 52, 4);
               },
               "Simple Index declares 4 entries (80 bytes) in an object of 74 bytes"},
        Damage{"IndexMaxCount", [](std::vector<uint8_t>& b) { put32(b, simpleIndex(b) + 48, 9); },
               "Simple Index maximum packet count is 9, the largest entry count is 1"},
        Damage{"IndexMissing",
               [](std::vector<uint8_t>& b) {
                   // Cut first, then store the new length, so the file size field agrees with the
                   // file again and the absent index is not mixed up with a size mismatch.
                   b.resize(simpleIndex(b));
                   put64(b, FILE_PROPERTIES + 40, b.size());
               },
               "no Simple Index Object, though the file holds 3 video key frames"},
        Damage{"StrayBytes", [](std::vector<uint8_t>& b) { b.resize(b.size() + 10, 0); },
               "10 bytes at offset 204824 after the last object"}),
    [](const ::testing::TestParamInfo<Damage>& param) { return std::string(param.param.name); });

TEST(InspectAsfTest, FileTooShortForItsHeaderIsInconsistent) {
    std::vector<uint8_t> file = goodAsf();
    // An object header takes 24 bytes, a 16-byte GUID and a 64-bit size, so 20 bytes cannot hold
    // even the first one. Both the short read and the absent Header Object must be reported.
    file.resize(20);
    const InspectOutcome r = inspectBytes(file, "short.asf");
    EXPECT_EQ(r.status, INSPECT_INCONSISTENT);
    EXPECT_NE(r.err.find("too few for an object header"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no Header Object"), std::string::npos) << r.err;
}

// A recording that never stopped keeps the provisional header: Broadcast,
// placeholder counts and sizes, no index. Its packets are still read.
TEST(InspectAsfTest, InterruptedRecordingIsReportedAndItsPacketsCounted) {
    std::vector<uint8_t> file = goodAsf();
    // Ends the file exactly after the last packet, at 204750, which drops the index and leaves all
    // 17 packets whole.
    file.resize(HEADER_SIZE + 17 * PACKET_SIZE);
    put32(file, FILE_PROPERTIES + 88, 1);
    put64(file, FILE_PROPERTIES + 40, 0);
    put64(file, FILE_PROPERTIES + 56, 0xFFFFFFFFull);
    // The size that matches the placeholder count below: 50 + 4294967295 * 12000 = 51539607540050.
    // The two fields agree with each other, though not with the file.
    put64(file, DATA_OBJECT + 16, 51539607540050ull);
    put64(file, DATA_OBJECT + 40, 0xFFFFFFFFull);
    const InspectOutcome r = inspectBytes(file, "cut.asf", true);
    EXPECT_EQ(r.status, INSPECT_INCONSISTENT);
    EXPECT_NE(r.err.find("flags say Broadcast: the header is the provisional one"), std::string::npos) << r.err;
    // The report is produced for an inconsistent file too. Its counts come from the packets
    // actually read, not from the placeholders in the header.
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["details"]["packets"], 17);
    EXPECT_EQ(json["streams"][1]["fields"]["mediaObjects"], 60);
}

// Packet forms that other writers use: a single payload without a length
// field, and a compressed payload of several whole media objects.
TEST(InspectAsfTest, ReadsSingleAndCompressedPayloads) {
    // The video-only header ends at 583, and the 50 bytes of the Data Object follow.
    const size_t packet = 633;  // video only
    // The builder supplies a valid header and index, and only the packet is replaced below. The
    // handmade packet must therefore carry what they describe: one key frame of 1000 bytes
    // presented at 200 ms.
    std::vector<uint8_t> single = buildAsfSample(sampleFrames(1, 1, 1000, 0), 2);
    {
        std::vector<uint8_t> p;
        const uint8_t head[] = {0x82, 0, 0, 0x10, 0x5D};  // single payload, 16-bit padding length
        p.insert(p.end(), head, head + 5);
        p.resize(13, 0);
        // With no length field, the payload is whatever the headers and the padding leave over.
        // 12000 - 13 - 15 - 1000 = 10972 bytes of padding leave exactly the 1000 data bytes; the
        // 15 are 7 bytes of payload header and 8 of replicated data.
        put16(p, 5, static_cast<uint16_t>(PACKET_SIZE - 13 - 15 - 1000));
        put16(p, 11, 32);
        // Payload header: stream 2 key frame, object 1, offset 0, 8 bytes of replicated data, no length.
        const uint8_t payload[] = {0x82, 1, 0, 0, 0, 0, 8};
        p.insert(p.end(), payload, payload + 7);
        p.resize(p.size() + 8, 0);
        // The replicated data starts at 13 + 7 = 20: first the object size, which must equal the
        // data bytes added below, then the presentation time.
        put32(p, 20, 1000);  // media object size
        put32(p, 24, 200);   // presentation time
        p.resize(p.size() + 1000, 0x11);
        p.resize(PACKET_SIZE, 0);
        std::copy(p.begin(), p.end(), single.begin() + static_cast<long>(packet));
    }
    InspectOutcome r = inspectBytes(single, "single.asf", true);
    ASSERT_EQ(r.status, INSPECT_CONSISTENT) << r.err;
    auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["streams"][0]["fields"]["mediaObjects"], 1);
    EXPECT_EQ(json["streams"][0]["fields"]["bytes"], 1000);
    EXPECT_EQ(json["details"]["videoKeyFrames"], 1);

    // The audio-only header ends at 571, and 50 bytes more lead to the first packet.
    const size_t audioPacket = 621;  // audio only
    std::vector<uint8_t> compressed = buildAsfSample(sampleFrames(4, 1, 0, 20), 1);
    {
        std::vector<uint8_t> p = {0x82, 0, 0, 0x10, 0x5D};
        p.resize(13, 0);
        put16(p, 11, 32);
        // Payload header: stream 1, object 1, presentation time 200 in the offset field, replicated length 1, delta 40.
        const uint8_t payload[] = {0x81, 1, 200, 0, 0, 0, 1, 40};
        p.insert(p.end(), payload, payload + 8);
        // Each media object inside the payload is a length byte followed by its 20 data bytes. The
        // delta of 40 puts the four objects at 200, 240, 280 and 320 ms.
        for (int i = 0; i < 4; ++i) {
            p.push_back(20);
            p.resize(p.size() + 20, 0xD5);
        }
        // Must run before the resize, while p.size() is still the used length: 13 + 8 + 4 * 21 =
        // 105, so the padding is 11895. After the resize it would come out as 0.
        put16(p, 5, static_cast<uint16_t>(PACKET_SIZE - p.size()));
        p.resize(PACKET_SIZE, 0);
        std::copy(p.begin(), p.end(), compressed.begin() + static_cast<long>(audioPacket));
    }
    r = inspectBytes(compressed, "compressed.asf", true);
    ASSERT_EQ(r.status, INSPECT_CONSISTENT) << r.err;
    json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["streams"][0]["fields"]["mediaObjects"], 4);
    // Only object data is counted, 4 * 20 bytes; the four length bytes are left out.
    EXPECT_EQ(json["streams"][0]["fields"]["bytes"], 80);
    EXPECT_EQ(json["streams"][0]["fields"]["payloads"], 1);
}

}  // namespace
