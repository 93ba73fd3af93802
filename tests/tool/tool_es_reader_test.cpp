// The elementary stream splitters: where frames are cut, which are key
// frames, and the picture size read from parameter sets and VOL headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "es_builder.h"
#include "temp_dir.h"
#include "cli/bit_reader.h"
#include "cli/es_reader.h"

using namespace es_builder;
using zentap_tool::AccessUnit;
using zentap_tool::EsReader;
using zentap_tool::PictureSize;
using zentap_tool::VideoCodec;

namespace {

struct Frame {
    Bytes bytes;
    bool keyFrame;
};

// Reads every frame of `stream` through a file; `result` is the last value of next().
// How the frames are taken: as they come, or with all of the room behind
// each frame written over and put back, as a frame block with the most
// audio would use it.
enum class Reading { AsItComes, UsingTheRoomBehind };

std::vector<Frame> split(const Bytes& stream, int* result = nullptr, std::string* problem = nullptr,
                         PictureSize* picture = nullptr, Reading reading = Reading::AsItComes,
                         size_t frameLimit = EsReader::kMaxFrameSize) {
    TempDir dir;
    const std::string path = dir.file("stream.es");
    EXPECT_TRUE(writeFileBytes(path, stream));
    EsReader reader(frameLimit);
    std::vector<Frame> frames;
    if (!reader.open(path)) {
        if (problem) *problem = reader.problem();
        if (result) *result = -2;
        return frames;
    }
    AccessUnit unit;
    int more;
    Bytes kept(EsReader::kTailroom);
    while ((more = reader.next(unit)) > 0) {
        frames.push_back({Bytes(unit.data, unit.data + unit.size), unit.keyFrame});
        if (reading == Reading::UsingTheRoomBehind) {
            uint8_t* tail = unit.data + unit.size;
            std::copy(tail, tail + EsReader::kTailroom, kept.begin());
            std::fill(tail, tail + EsReader::kTailroom, 0xEE);
            std::copy(kept.begin(), kept.end(), tail);
        }
    }
    if (result) *result = more;
    if (problem) *problem = reader.problem();
    if (picture) *picture = reader.pictureSize();
    return frames;
}

// A stream described frame by frame: the units of each frame and whether
// the frame is expected to be a key frame.
struct ExpectedFrame {
    std::vector<Bytes> units;
    bool keyFrame;
};

struct H264Case {
    const char* name;
    bool fourByteStartCodes;
    std::vector<ExpectedFrame> frames;
};

TEST(ToolEsReader, CutsH264AccessUnitsWithTheirParameterSets) {
    const Bytes sps320 = sps(SpsFields{});
    const std::vector<H264Case> cases = {
        {"delimiters",
         true,
         {{{aud(), sps320, pps(), slice(true, 0)}, true},
          {{aud(), slice(false, 0)}, false},
          {{aud(), slice(false, 0)}, false}}},
        {"no delimiters, short start codes",
         false,
         {{{sps320, pps(), slice(true, 0)}, true}, {{slice(false, 0)}, false}, {{slice(false, 0)}, false}}},
        {"two slices per picture",
         true,
         {{{sps320, pps(), slice(true, 0), slice(true, 150)}, true}, {{slice(false, 0), slice(false, 150)}, false}}},
        {"SEI opens the next access unit",
         false,
         {{{sps320, pps(), slice(true, 0)}, true}, {{sei(), slice(false, 0)}, false}, {{slice(false, 0)}, false}}},
        {"end of stream stays with the last picture",
         true,
         {{{sps320, pps(), slice(true, 0)}, true}, {{slice(false, 0), endOfStream()}, false}}},
        {"a second IDR with its parameter sets",
         true,
         {{{sps320, pps(), slice(true, 0)}, true},
          {{slice(false, 0)}, false},
          {{sps320, pps(), slice(true, 0)}, true}}},
    };
    for (const H264Case& c : cases) {
        Bytes stream;
        std::vector<Bytes> expected;
        for (const ExpectedFrame& f : c.frames) {
            Bytes frame;
            for (const Bytes& unit : f.units) append(frame, unit, c.fourByteStartCodes);
            expected.push_back(frame);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        int result = 0;
        PictureSize picture;
        const std::vector<Frame> frames = split(stream, &result, nullptr, &picture);
        EXPECT_EQ(result, 0) << c.name;
        ASSERT_EQ(frames.size(), c.frames.size()) << c.name;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].bytes, expected[i]) << c.name << ", frame " << i;
            EXPECT_EQ(frames[i].keyFrame, c.frames[i].keyFrame) << c.name << ", frame " << i;
        }
        EXPECT_EQ(picture.width, 320u) << c.name;
        EXPECT_EQ(picture.height, 240u) << c.name;
    }
}

// Frames larger than a read block and frames that straddle block
// boundaries come out whole, and together they are the input again.
TEST(ToolEsReader, FramesAcrossReadBlocksComeOutWhole) {
    Bytes stream;
    std::vector<size_t> sizes;
    auto add = [&](const Bytes& unitBytes, bool withHeaders) {
        const size_t before = stream.size();
        if (withHeaders) {
            append(stream, sps(SpsFields{}), true);
            append(stream, pps(), true);
        }
        append(stream, unitBytes, true);
        sizes.push_back(stream.size() - before);
    };
    add(slice(true, 0, 5 * EsReader::kReadBlock / 2), true);  // larger than the first buffer
    for (int i = 0; i < 300; ++i) add(slice(false, 0, 7001 + i), false);
    add(slice(true, 0, EsReader::kReadBlock + 3), true);
    // Frames ending just before each read block ends, whose room behind
    // them reaches into the block read next.
    for (int i = 0; i < 40; ++i) add(slice(false, 0, 60000 + 997 * i), false);
    for (const Reading reading : {Reading::AsItComes, Reading::UsingTheRoomBehind}) {
        SCOPED_TRACE(reading == Reading::UsingTheRoomBehind ? "the room behind used" : "read as it comes");
        int result = 0;
        const std::vector<Frame> frames = split(stream, &result, nullptr, nullptr, reading);
        EXPECT_EQ(result, 0);
        ASSERT_EQ(frames.size(), sizes.size());
        Bytes joined;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].bytes.size(), sizes[i]) << "frame " << i;
            joined.insert(joined.end(), frames[i].bytes.begin(), frames[i].bytes.end());
        }
        EXPECT_TRUE(joined == stream);
        EXPECT_TRUE(frames.front().keyFrame);
        EXPECT_FALSE(frames[1].keyFrame);
    }
}

// Payloads thick with zero bytes, with every emulation-prevented pair
// (00 00 03), and payloads without a zero byte, with start codes at every
// position modulo 32 and across the 1 MiB read blocks: the frames are cut
// at the start codes and nowhere else.
TEST(ToolEsReader, FindsStartCodesAmongZeroBytesAtEveryAlignment) {
    uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (const bool zeroRich : {true, false}) {
        SCOPED_TRACE(zeroRich ? "one zero byte in four" : "no zero bytes");
        // A slice NAL whose payload is one zero byte in four, with an
        // emulation prevention byte after each pair of zeros; or no zero
        // byte at all, so that only the start codes have any.
        auto payloadSlice = [&](bool idr, size_t length) {
            Bytes nal = slice(idr, 0, 0);
            int zeros = 0;
            while (nal.size() < length) {
                uint8_t b = zeroRich ? (random() % 4 == 0 ? 0 : static_cast<uint8_t>(random() % 5))
                                     : static_cast<uint8_t>(1 + random() % 255);
                if (zeros == 2) b = 3;
                zeros = b == 0 ? zeros + 1 : 0;
                nal.push_back(b);
            }
            if (nal.back() == 0) nal.push_back(0x80);
            return nal;
        };
        Bytes stream;
        std::vector<size_t> sizes;
        for (int i = 0; i < 700; ++i) {
            const size_t before = stream.size();
            const bool key = i % 50 == 0;
            if (key) {
                append(stream, sps(SpsFields{}), true);
                append(stream, pps(), false);
            }
            // Without zero bytes: three-byte start codes at every distance
            // from 100 to 800 bytes, so that one begins at each position of
            // the scan's 32-byte runs.
            const size_t length = zeroRich ? 100 + (i * 37) % 9000 + (i % 32) : 100 + static_cast<size_t>(i);
            append(stream, payloadSlice(key, length), zeroRich && i % 3 == 0);
            sizes.push_back(stream.size() - before);
        }
        int result = 0;
        const std::vector<Frame> frames = split(stream, &result);
        EXPECT_EQ(result, 0);
        ASSERT_EQ(frames.size(), sizes.size());
        for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i].bytes.size(), sizes[i]) << "frame " << i;
    }
}

// A stream without further start codes is one endless frame: the reader gives
// up once the frame outgrows its limit instead of holding the whole file.
TEST(ToolEsReader, RefusesAFrameLargerThanItsLimit) {
    constexpr size_t kLimit = 3 * EsReader::kReadBlock;
    struct Case {
        const char* name;
        size_t payload;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"just under the limit", kLimit - 1000, true},
        {"over the limit", 2 * kLimit, false},
    };
    for (const Case& c : cases) {
        Bytes stream;
        append(stream, sps(SpsFields{}), true);
        append(stream, pps(), true);
        append(stream, slice(true, 0, c.payload), true);
        append(stream, slice(false, 0), true);
        for (const Reading reading : {Reading::AsItComes, Reading::UsingTheRoomBehind}) {
            SCOPED_TRACE(std::string(c.name) + (reading == Reading::UsingTheRoomBehind ? ", the room behind used" : ""));
            int more = 0;
            std::string problem;
            const std::vector<Frame> frames = split(stream, &more, &problem, nullptr, reading, kLimit);
            if (c.accepted) {
                EXPECT_EQ(more, 0) << problem;
                EXPECT_EQ(frames.size(), 2u);
            } else {
                EXPECT_EQ(more, -1);
                EXPECT_EQ(frames.size(), 0u);
                EXPECT_NE(problem.find("larger than"), std::string::npos) << problem;
            }
        }
    }
}

// A stream that ends inside the units leading its next frame ends with the
// frame before them: what was left out is said, and it is not an error.
TEST(ToolEsReader, AStreamCutBeforeItsNextPictureEndsWithTheWholeFrames) {
    struct Case {
        const char* name;
        Bytes tail;
    };
    const std::vector<Case> cases = {
        {"parameter sets without a picture",
         [] {
             Bytes t;
             append(t, sps(SpsFields{}), true);
             append(t, pps(), true);
             return t;
         }()},
        {"a delimiter", {0, 0, 0, 1, 0x09, 0xF0}},
        {"a bare start code", {0, 0, 0, 1}},
        {"a start code cut short", {0, 0, 1}},
        {"a slice header byte alone", {0, 0, 0, 1, 0x41}},
    };
    for (const Case& c : cases) {
        Bytes stream;
        append(stream, sps(SpsFields{}), true);
        append(stream, pps(), true);
        append(stream, slice(true, 0), true);
        const size_t whole = stream.size();
        stream.insert(stream.end(), c.tail.begin(), c.tail.end());
        TempDir dir;
        ASSERT_TRUE(writeFileBytes(dir.file("cut.h264"), stream));
        EsReader reader;
        ASSERT_TRUE(reader.open(dir.file("cut.h264"))) << c.name;
        AccessUnit unit;
        ASSERT_EQ(reader.next(unit), 1) << c.name;
        EXPECT_TRUE(Bytes(unit.data, unit.data + unit.size) == Bytes(stream.begin(), stream.begin() + whole)) << c.name;
        EXPECT_EQ(reader.next(unit), 0) << c.name << ": " << reader.problem();
        EXPECT_EQ(reader.next(unit), 0) << c.name << ": the end stays the end";
        const size_t leftOut = stream.size() - whole;
        EXPECT_NE(reader.warning().find("offset " + std::to_string(whole) + "; its last " + std::to_string(leftOut) +
                                        " bytes were left out"),
                  std::string::npos)
            << c.name << ": " << reader.warning();
    }
}

// Every end point near the start codes of a stream: each gives the frames
// that lie wholly before it, unchanged, and at most the frame it cuts, if
// its picture has begun (a frame cut inside its picture cannot be told from
// a whole one); never an error, and a warning exactly when bytes are left out.
TEST(ToolEsReader, EveryCutOfAStreamGivesTheWholeFramesBeforeIt) {
    Bytes mpeg4;
    for (const Bytes& b : {visualObjectSequence(), visualObject(), videoObject(), vol(352, 288), vop(0), vop(1),
                           groupOfVops(), vop(0), vop(1), visualObjectSequence(), visualObject(), videoObject(),
                           vol(352, 288), groupOfVops(), vop(0), vop(2), Bytes{0, 0, 1, 0xB1}}) {
        mpeg4.insert(mpeg4.end(), b.begin(), b.end());
    }
    const Bytes sample = readFileBytes(ZENTAP_SOURCE_DIR "/samples/sample.h264");
    struct Case {
        const char* name;
        Bytes stream;
        bool h264;
    };
    // The sample up to the second frame after its second key frame: key
    // frames with their parameter sets and SEI, a delimiter before each frame.
    size_t secondKey = 0;
    for (size_t i = 10, keys = 0; i + 4 < sample.size() && secondKey == 0; ++i) {
        if (sample[i] == 0 && sample[i + 1] == 0 && sample[i + 2] == 1 && (sample[i + 3] & 0x1F) == 7 && ++keys == 1) {
            secondKey = i;
        }
    }
    ASSERT_GT(secondKey, 0u);
    const Bytes h264(sample.begin(), sample.begin() + static_cast<long>(secondKey) + 800);
    for (const Case& c : {Case{"H.264", h264, true}, Case{"MPEG-4 Part 2 with GOV headers", mpeg4, false}}) {
        int result = 0;
        const std::vector<Frame> whole = split(c.stream, &result);
        ASSERT_EQ(result, 0) << c.name;
        std::vector<size_t> ends;
        size_t at = 0;
        for (const Frame& f : whole) ends.push_back(at += f.bytes.size());
        std::vector<size_t> cuts;
        for (size_t i = 2; i + 1 < c.stream.size(); ++i) {
            if (c.stream[i] != 1 || c.stream[i - 1] != 0 || c.stream[i - 2] != 0) continue;
            // The first two frames and those around the second key frame.
            if (c.h264 && i > 1600 && i + 200 < secondKey) continue;
            for (size_t k = i - 2; k <= i + 4 && k < c.stream.size(); ++k) cuts.push_back(k);
        }
        unsigned warned = 0;
        for (size_t cut : cuts) {
            const Bytes stream(c.stream.begin(), c.stream.begin() + static_cast<long>(cut));
            std::string problem;
            TempDir dir;
            ASSERT_TRUE(writeFileBytes(dir.file("cut.es"), stream));
            EsReader reader;
            if (!reader.open(dir.file("cut.es"))) continue;  // too short to tell the codec
            std::vector<Bytes> frames;
            AccessUnit unit;
            int more;
            size_t total = 0;
            while ((more = reader.next(unit)) > 0) {
                frames.emplace_back(unit.data, unit.data + unit.size);
                total += unit.size;
            }
            ASSERT_EQ(more, 0) << c.name << " cut at " << cut << ": " << reader.problem();
            const size_t wholeBefore =
                static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
            ASSERT_GE(frames.size(), wholeBefore) << c.name << " cut at " << cut;
            ASSERT_LE(frames.size(), wholeBefore + 1) << c.name << " cut at " << cut;
            for (size_t i = 0; i < wholeBefore; ++i) {
                // The zero bytes of a start code cut short trail the last frame.
                const Bytes& f = frames[i];
                const Bytes& w = whole[i].bytes;
                const bool last = i + 1 == frames.size();
                ASSERT_TRUE(last ? f.size() >= w.size() && std::equal(w.begin(), w.end(), f.begin()) &&
                                       std::all_of(f.begin() + static_cast<long>(w.size()), f.end(),
                                                   [](uint8_t b) { return b == 0; })
                                 : f == w)
                    << c.name << " cut at " << cut << ": frame " << i;
            }
            if (frames.size() > wholeBefore) {
                const Bytes& torn = frames.back();
                const Bytes& full = whole[wholeBefore].bytes;
                ASSERT_TRUE(torn.size() <= full.size() && std::equal(torn.begin(), torn.end(), full.begin()))
                    << c.name << " cut at " << cut << ": the last frame is the start of the one it cuts";
                // Its picture has begun: a slice or VOP start code and the byte after the unit header.
                bool picture = false;
                for (size_t i = 0; i + 4 < torn.size(); ++i) {
                    if (torn[i] != 0 || torn[i + 1] != 0 || torn[i + 2] != 1) continue;
                    const unsigned type = c.h264 ? torn[i + 3] & 0x1Fu : torn[i + 3];
                    picture = picture || (c.h264 ? type == 1 || type == 5 : type == 0xB6);
                }
                EXPECT_TRUE(picture) << c.name << " cut at " << cut;
            }
            if (total < stream.size()) {
                ++warned;
                EXPECT_NE(reader.warning().find("its last " + std::to_string(stream.size() - total) + " bytes"),
                          std::string::npos)
                    << c.name << " cut at " << cut << ": " << reader.warning();
            } else {
                EXPECT_EQ(reader.warning(), "") << c.name << " cut at " << cut;
            }
        }
        EXPECT_GT(warned, 10u) << c.name << ": cuts that leave units out";
    }
}

TEST(ToolEsReader, ReadsThePictureSizeOfSequenceParameterSets) {
    struct Case {
        const char* name;
        SpsFields fields;
        uint32_t width, height;
    };
    auto fields = [](uint32_t profile, uint32_t wMbs, uint32_t hUnits, bool frameMbsOnly, std::vector<uint32_t> crop,
                     uint32_t chroma = 1, bool scaling = false, uint32_t spsId = 0) {
        SpsFields f;
        f.profile = profile;
        f.widthInMbs = wMbs;
        f.heightInMapUnits = hUnits;
        f.frameMbsOnly = frameMbsOnly;
        for (size_t i = 0; i < 4; ++i) f.crop[i] = crop[i];
        f.chromaFormat = chroma;
        f.scalingMatrix = scaling;
        f.spsId = spsId;
        f.level = spsId == 63 ? 0 : 30;
        return f;
    };
    const std::vector<Case> cases = {
        {"baseline 320x240", fields(66, 20, 15, true, {0, 0, 0, 0}), 320, 240},
        {"1080 lines cropped from 1088", fields(77, 120, 68, true, {0, 0, 0, 4}), 1920, 1080},
        {"high profile with a scaling matrix", fields(100, 80, 45, true, {0, 0, 0, 0}, 1, true), 1280, 720},
        {"fields: crop units of four lines", fields(100, 45, 18, false, {0, 0, 1, 1}), 720, 568},
        {"4:4:4 crops single pixels", fields(244, 20, 15, true, {1, 2, 0, 3}, 3), 317, 237},
        {"4:2:2 crops whole columns, single lines", fields(122, 20, 15, true, {1, 0, 1, 0}, 2), 318, 239},
        {"emulation prevention bytes", fields(66, 22, 18, true, {0, 0, 0, 0}, 1, false, 63), 352, 288},
    };
    for (const Case& c : cases) {
        const Bytes nal = sps(c.fields);
        PictureSize picture;
        std::string problem;
        ASSERT_TRUE(zentap_tool::H264_parseSps(nal.data(), nal.size(), picture, problem)) << c.name << ": " << problem;
        EXPECT_EQ(picture.width, c.width) << c.name;
        EXPECT_EQ(picture.height, c.height) << c.name;
    }
    const Bytes escaped = sps(fields(66, 22, 18, true, {0, 0, 0, 0}, 1, false, 63));
    EXPECT_EQ(escaped[4], 0x03) << "the case above must carry an emulation prevention byte";

    // Cut short, the set is refused rather than read as zeros.
    const Bytes whole = sps(fields(77, 120, 68, true, {0, 0, 0, 4}));
    PictureSize picture;
    std::string problem;
    EXPECT_FALSE(zentap_tool::H264_parseSps(whole.data(), 6, picture, problem));
    EXPECT_FALSE(problem.empty());
}

// delta_scale lies in -128..127; a larger code is a damaged set, not a
// number to add up.
TEST(ToolEsReader, RefusesScalingListDeltasOutOfRange) {
    struct Case {
        const char* name;
        uint32_t deltaCode;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"+127", 253, true},
        {"-128", 256, true},
        {"+128", 255, false},
        {"-129", 258, false},
        {"the largest positive code", 0xFFFFFFFDu, false},
        {"the largest negative code", 0xFFFFFFFEu, false},
    };
    for (const Case& c : cases) {
        SpsFields f;
        f.profile = 100;
        f.scalingMatrix = true;
        f.firstScalingDeltaCode = c.deltaCode;
        const Bytes nal = sps(f);
        PictureSize picture;
        std::string problem;
        EXPECT_EQ(zentap_tool::H264_parseSps(nal.data(), nal.size(), picture, problem), c.accepted)
            << c.name << ": " << problem;
        if (c.accepted) {
            EXPECT_EQ(picture.width, 320u) << c.name;
        }
    }
}

// Fields whose value decides how the rest of the set is laid out are refused
// outside their range rather than read on into a wrong picture size.
TEST(ToolEsReader, RefusesSequenceParameterSetsWithLayoutFieldsOutOfRange) {
    SpsFields pocType3;
    pocType3.pocType = 3;
    SpsFields chroma4;
    chroma4.profile = 100;
    chroma4.chromaFormat = 4;
    for (const SpsFields& f : {pocType3, chroma4}) {
        const Bytes nal = sps(f);
        PictureSize picture;
        std::string problem;
        EXPECT_FALSE(zentap_tool::H264_parseSps(nal.data(), nal.size(), picture, problem))
            << "picture order count type " << f.pocType << ", chroma format " << f.chromaFormat;
        EXPECT_NE(problem.find("out of range"), std::string::npos) << problem;
    }
}

TEST(ToolEsReader, CutsMpeg4PartTwoIntoVopsMarkingIVops) {
    const std::vector<ExpectedFrame> expectedFrames = {
        {{visualObjectSequence(), visualObject(), videoObject(), vol(352, 288), vop(0)}, true},
        {{vop(1)}, false},
        {{vop(2)}, false},
        {{groupOfVops(), vop(0)}, true},
        {{vop(3)}, false},
        {{vop(1), Bytes{0, 0, 1, 0xB1}}, false},
    };
    Bytes stream;
    for (const ExpectedFrame& f : expectedFrames) {
        for (const Bytes& b : f.units) stream.insert(stream.end(), b.begin(), b.end());
    }
    int result = 0;
    PictureSize picture;
    const std::vector<Frame> frames = split(stream, &result, nullptr, &picture);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(frames.size(), expectedFrames.size());
    for (size_t i = 0; i < expectedFrames.size(); ++i) {
        Bytes expected;
        for (const Bytes& b : expectedFrames[i].units) expected.insert(expected.end(), b.begin(), b.end());
        EXPECT_EQ(frames[i].bytes, expected) << "frame " << i;
        EXPECT_EQ(frames[i].keyFrame, expectedFrames[i].keyFrame) << "frame " << i;
    }
    EXPECT_EQ(picture.width, 352u);
    EXPECT_EQ(picture.height, 288u);
}

TEST(ToolEsReader, TellsTheCodecFromTheStartCodes) {
    Bytes h264;
    append(h264, sps(SpsFields{}), true);
    append(h264, pps(), true);
    append(h264, slice(true, 0), true);
    Bytes mpeg4FromVideoObject = videoObject();
    for (const Bytes& b : {vol(176, 144), vop(0)})
        mpeg4FromVideoObject.insert(mpeg4FromVideoObject.end(), b.begin(), b.end());
    Bytes mpeg4FromSequence = visualObjectSequence();
    for (const Bytes& b : {visualObject(), videoObject(), vol(176, 144), vop(0)}) {
        mpeg4FromSequence.insert(mpeg4FromSequence.end(), b.begin(), b.end());
    }
    // A start code of MPEG-4 far behind the first, past many lone 01 bytes.
    Bytes farApart = {0, 0, 1, 0x20};
    for (int i = 0; i < 100000; ++i) farApart.push_back(i % 3 == 0 ? 1 : 0x55);
    for (uint8_t b : {0, 0, 1, 0xB6}) farApart.push_back(b);
    // Only the first 64 start codes count.
    Bytes pastTheLimit;
    for (int i = 0; i < 64; ++i) {
        for (uint8_t b : {0, 0, 1, 0x09, 0x10}) pastTheLimit.push_back(b);
    }
    Bytes mpeg4AfterTheLimit = pastTheLimit;
    Bytes mpeg4AtTheLimit(pastTheLimit.begin(), pastTheLimit.end() - 5);
    for (uint8_t b : {0, 0, 1, 0xB6}) {
        mpeg4AfterTheLimit.push_back(b);
        mpeg4AtTheLimit.push_back(b);
    }
    struct Case {
        const char* name;
        Bytes bytes;
        VideoCodec codec;
    };
    const std::vector<Case> cases = {
        {"H.264", h264, VideoCodec::H264},
        {"MPEG-4 start code 100 kB behind the first", farApart, VideoCodec::Mpeg4Part2},
        {"MPEG-4 start code as the 64th", mpeg4AtTheLimit, VideoCodec::Mpeg4Part2},
        {"MPEG-4 start code as the 65th", mpeg4AfterTheLimit, VideoCodec::H264},
        {"a start code that ends the bytes", {0, 0, 1, 0x09, 0x10, 0, 0, 1}, VideoCodec::H264},
        {"MPEG-4 beginning with a visual object sequence", mpeg4FromSequence, VideoCodec::Mpeg4Part2},
        {"MPEG-4 beginning with a video object, whose code looks like a NAL header", mpeg4FromVideoObject,
         VideoCodec::Mpeg4Part2},
        {"a RIFF file", {'R', 'I', 'F', 'F', 0, 0, 1, 0x65}, VideoCodec::Unknown},
        {"bytes before the first start code", {0x47, 0, 0, 1, 0x65, 0x88}, VideoCodec::Unknown},
        {"zeros only", Bytes(64, 0), VideoCodec::Unknown},
        {"empty", {}, VideoCodec::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zentap_tool::Es_detectCodec(c.bytes.data(), c.bytes.size()), c.codec) << c.name;
    }
}

TEST(ToolEsReader, ReadsTheVolPictureSize) {
    for (const auto& size : {std::pair<uint32_t, uint32_t>{352, 288}, {720, 576}, {8191, 16}}) {
        const Bytes header = vol(size.first, size.second);
        PictureSize picture;
        std::string problem;
        ASSERT_TRUE(zentap_tool::Mpeg4_parseVol(header.data() + 4, header.size() - 4, picture, problem)) << problem;
        EXPECT_EQ(picture.width, size.first);
        EXPECT_EQ(picture.height, size.second);
    }
    const Bytes header = vol(352, 288);
    PictureSize picture;
    std::string problem;
    EXPECT_FALSE(zentap_tool::Mpeg4_parseVol(header.data() + 4, 5, picture, problem));
}

// VOL headers as an MPEG-4 Part 2 encoder (xvidcore) writes them, after the
// 00 00 01 20 start code.
TEST(ToolEsReader, ReadsVolHeadersOfARealEncoder) {
    struct Case {
        const char* name;
        Bytes payload;
        uint32_t width;
        uint32_t height;
    };
    const std::vector<Case> cases = {
        {"simple profile, 30000/1001 fps: a 15-bit fixed increment",
         {0x00, 0x86, 0xC5, 0xD4, 0xC3, 0x07, 0xD3, 0x05, 0x84, 0x0F, 0x54, 0x63},
         176,
         122},
        {"advanced simple profile: layer version id, extended pixel aspect ratio, interlaced",
         {0x08, 0xCA, 0x78, 0x80, 0x5D, 0x88, 0x00, 0xCE, 0x18, 0xB4, 0x22, 0x40, 0xF0, 0x78, 0xE0},
         720,
         576},
    };
    for (const Case& c : cases) {
        PictureSize picture;
        std::string problem;
        EXPECT_TRUE(zentap_tool::Mpeg4_parseVol(c.payload.data(), c.payload.size(), picture, problem))
            << c.name << ": " << problem;
        EXPECT_EQ(picture.width, c.width) << c.name;
        EXPECT_EQ(picture.height, c.height) << c.name;
    }
}

// A zero marker bit means the fields before it were not where the parser
// read them; the size after it would be garbage (here 641x481 for a 320x240
// stream), so the header is refused.
TEST(ToolEsReader, RefusesVolHeadersWithAZeroMarkerBit) {
    // The encoder asked for a picture every 1001/16 s: its fixed increment
    // does not fit the bits its resolution of 31 allows.
    const Bytes wideIncrement = {0x00, 0x86, 0xC4, 0x00, 0x7F, 0x98, 0x50, 0x20, 0xF0, 0xA3, 0x1F};
    const Bytes header = vol(352, 288);
    Bytes flippedMarker(header.begin() + 4, header.end());
    // The marker after the width: 1+8+1+4+1+2+1+16+1+1+5+1+13 = 55 bits in.
    flippedMarker[55 / 8] = static_cast<uint8_t>(flippedMarker[55 / 8] & ~(0x80u >> (55 % 8)));
    for (const Bytes& payload : {wideIncrement, flippedMarker}) {
        PictureSize picture;
        std::string problem;
        EXPECT_FALSE(zentap_tool::Mpeg4_parseVol(payload.data(), payload.size(), picture, problem));
        EXPECT_NE(problem.find("marker"), std::string::npos) << problem;
        EXPECT_FALSE(picture.known());
    }
}

}  // namespace
