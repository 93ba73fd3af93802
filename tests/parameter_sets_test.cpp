// The parameter sets a recorder keeps: sent in blocks of their own before
// the first key frame (and dropped with them), they reach the file in front
// of that key frame's picture data, after its access unit delimiter, in
// every type; a key frame that carries them is recorded as it is, and only
// the recording's first key frame gets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/parameter_sets.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// H.264 NAL units (start code included), and MPEG-4 Part 2 headers.
const Bytes kAud = {0, 0, 0, 1, 0x09, 0xF0};
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x07, 0xC4};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0x11, 0x22};
const Bytes kP = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x04, 0x55};
const Bytes kVol = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0, 0, 0, 1, 0x20, 0x00, 0xC8, 0x88};
const Bytes kIVop = {0, 0, 1, 0xB6, 0x10, 0x60, 0x91, 0x82, 0x3D};
const Bytes kPVop = {0, 0, 1, 0xB6, 0x51, 0x60, 0x91, 0x82};

Bytes block(const Bytes& video, uint32_t timestamp, bool key) {
    Bytes b(FRAME_HEADER_SIZE, 0);
    const uint32_t fields[3] = {0, static_cast<uint32_t>(video.size()), timestamp};
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 4; ++i) b[4 * f + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
    b[14] = key ? 1 : 0;
    b.insert(b.end(), video.begin(), video.end());
    return b;
}

size_t count(const Bytes& haystack, const Bytes& needle) {
    size_t n = 0;
    for (auto it = haystack.begin();
         (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end(); ++it)
        ++n;
    return n;
}

// Records `frames` (video, key) into a file of `type` and returns its bytes.
Bytes record(const std::string& type, uint32_t videoType, const std::vector<std::pair<Bytes, bool>>& frames,
             const std::string& path) {
    Zentap_init();
    RecordHandle* h = Zentap_create(type.c_str());
    EXPECT_NE(h, nullptr);
    Zentap_setRecordFileName(h, path.c_str());
    Zentap_setVideoFormat(h, videoType, 16, 16, 25);
    EXPECT_EQ(Zentap_start(h, ZENTAP_STREAM_VIDEO, nullptr), 1);
    uint32_t t = 0;
    for (const auto& f : frames) {
        const Bytes b = block(f.first, t, f.second);
        Zentap_sendOneFrame(h, b.data(), static_cast<int32_t>(b.size()));
        if (f.second || t > 0) t += 40;
    }
    Zentap_stop(h);
    Zentap_destroy(h);
    return readFileBytes(path);
}

TEST(ParameterSets, KeptSetsGoBeforeTheFirstKeyFrameThatLacksThem) {
    TempDir dir;
    for (const char* type : {"asf", "avi", "qrf"}) {
        SCOPED_TRACE(type);
        const std::string t = type;
        // H.264: the sets in a block of their own, dropped; the key frame
        // begins with an access unit delimiter; a later key frame without sets.
        const Bytes h264 = record(t, ZENTAP_VIDEO_H264,
                                  {{cat({kSps, kPps}), false}, {cat({kAud, kIdr}), true}, {cat({kAud, kP}), false},
                                   {cat({kAud, kIdr}), true}},
                                  dir.file("h264." + t));
        EXPECT_EQ(count(h264, cat({kAud, kSps, kPps, kIdr})), 1u) << "the first key frame with the sets";
        EXPECT_EQ(count(h264, kSps), 1u) << "the sets go before the first key frame only";
        EXPECT_EQ(count(h264, cat({kAud, kIdr})), 1u) << "the later key frame as it came";

        // A key frame that carries its sets is recorded as it is.
        const Bytes carried = record(t, ZENTAP_VIDEO_H264, {{cat({kSps, kPps, kIdr}), true}, {kP, false}},
                                     dir.file("carried." + t));
        EXPECT_EQ(count(carried, cat({kSps, kPps, kIdr})), 1u);
        EXPECT_EQ(count(carried, kSps), 1u);

        // MPEG-4 Part 2: the headers up to the VOL, then an I-VOP without them.
        const Bytes mpeg4 = record(t, ZENTAP_VIDEO_MPEG4, {{kVol, false}, {kIVop, true}, {kPVop, false}},
                                   dir.file("mpeg4." + t));
        EXPECT_EQ(count(mpeg4, cat({kVol, kIVop})), 1u);
    }
}

// A recorder that was never given the sets records the key frame as it came.
TEST(ParameterSets, NothingKeptNothingInserted) {
    TempDir dir;
    for (const char* type : {"asf", "avi", "qrf"}) {
        SCOPED_TRACE(type);
        const Bytes file =
            record(type, ZENTAP_VIDEO_H264, {{kIdr, true}, {kP, false}}, dir.file(std::string("bare.") + type));
        EXPECT_EQ(count(file, kIdr), 1u);
        EXPECT_EQ(count(file, kPps), 0u);
    }
}

// A recorder learns from its first blocks whether the stream is H.264 or
// MPEG-4 Part 2, and later blocks are read only up to their picture data. A
// second start on the same handle (asf and qrf; an avi recorder records
// once) may carry the other codec: its headers are found again, so its
// first key frame still gets them.
TEST(ParameterSets, ASecondRecordingOnOneHandleMayCarryTheOtherCodec) {
    TempDir dir;
    Bytes longIdr = kIdr;
    longIdr.resize(4096, 0x5A);  // a picture long enough to show the stream is H.264
    for (const char* type : {"asf", "qrf"}) {
        SCOPED_TRACE(type);
        const std::string t = type;
        Zentap_init();
        RecordHandle* h = Zentap_create(type);
        ASSERT_NE(h, nullptr);
        auto run = [&](uint32_t videoType, const std::vector<std::pair<Bytes, bool>>& frames, const std::string& path) {
            Zentap_setRecordFileName(h, path.c_str());
            Zentap_setVideoFormat(h, videoType, 16, 16, 25);
            EXPECT_EQ(Zentap_start(h, ZENTAP_STREAM_VIDEO, nullptr), 1);
            uint32_t time = 0;
            for (const auto& f : frames) {
                const Bytes b = block(f.first, time, f.second);
                Zentap_sendOneFrame(h, b.data(), static_cast<int32_t>(b.size()));
                time += 40;
            }
            Zentap_stop(h);
            return readFileBytes(path);
        };
        const Bytes first = run(ZENTAP_VIDEO_H264, {{cat({kSps, kPps, longIdr}), true}, {cat({kP}), false}},
                                dir.file("first." + t));
        EXPECT_EQ(count(first, kSps), 1u);
        const Bytes second =
            run(ZENTAP_VIDEO_MPEG4, {{kVol, false}, {kIVop, true}, {kPVop, false}}, dir.file("second." + t));
        EXPECT_EQ(count(second, cat({kVol, kIVop})), 1u) << "the headers before the second recording's first I-VOP";
        Zentap_destroy(h);
    }
}

// Which codec a frame's start codes say it is. A code of 0x80 or more makes
// it MPEG-4 Part 2, also after codes that look like H.264 NAL headers of
// nal_ref_idc 0 or 1 (a VO code, a VOL code 0x21 like a slice); a code from
// 0x30 to 0x7F (reserved in MPEG-4 Part 2) makes it H.264 whatever follows
// in its picture data, where a valid stream has no start code.
TEST(ParameterSets, TheStartCodesTellTheCodec) {
    const Bytes voVolSliceLike = {0, 0, 1, 0x00, 0, 0, 1, 0x21, 0x00, 0xC8, 0x88};
    const Bytes pWithVopInside = cat({kP, kIVop});
    const struct {
        const char* name;
        Bytes video;
        bool mpeg4;
        bool sequence;
        uint32_t insertAt;
    } cases[] = {
        {"H.264 key frame with its sets", cat({kAud, kSps, kPps, kIdr}), false, true,
         static_cast<uint32_t>(kAud.size() + kSps.size() + kPps.size())},
        {"MPEG-4 headers and I-VOP", cat({kVol, kIVop}), true, true, static_cast<uint32_t>(kVol.size())},
        {"MPEG-4 VO and a VOL code like a slice", cat({voVolSliceLike, kIVop}), true, true,
         static_cast<uint32_t>(voVolSliceLike.size())},
        {"H.264 P slice with a VOP code in its data", pWithVopInside, false, false, 0},
        {"no start code", Bytes(64, 0x5A), false, false, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParameterSets sets{};
        const FrameHeaders headers = ParameterSets_take(&sets, c.video.data(), static_cast<uint32_t>(c.video.size()));
        EXPECT_EQ(headers.mpeg4, c.mpeg4);
        EXPECT_EQ(headers.sequence, c.sequence);
        EXPECT_EQ(headers.insertAt, c.insertAt);
    }
}

}  // namespace
