// MPEG-4 Part 2 (video type 1) from a real encoder: xvidcore encodes a moving
// picture sequence, which is recorded with the zentap tool and through the
// API into every record type. Independent readers get it back out: GStreamer
// demuxes the avi and asf files (the qrf file is read by the qrf reader and,
// converted to avi, by GStreamer again), xvidcore decodes the frames, and
// every picture must equal the encoder's own reconstruction. The A-law audio
// recorded beside it must decode to the source's samples. Streams with other
// VOL headers go through the tool's splitter too.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "zentap.h"
#include "zentap/qrf_reader.hpp"

namespace {

#ifdef ZENTAP_TOOL_PATH
const std::string kTool = ZENTAP_TOOL_PATH;
#else
const std::string kTool;  // this build leaves the tool out
#endif
const std::string kEncoder = ZENTAP_XVID_ENCODE;
const std::string kDecoder = ZENTAP_XVID_DECODE;

constexpr unsigned kWidth = 320;
constexpr unsigned kHeight = 240;
constexpr unsigned kFps = 25;
constexpr unsigned kFrames = 75;  // three seconds, an I-VOP every second
constexpr unsigned kKeyInterval = 25;
constexpr uint16_t kAudioPerFrame = 8000 / kFps;  // A-law bytes, as the tool shares them out

constexpr uint32_t kVideoTypeMpeg4 = 1;
constexpr uint32_t kAudioTypeAlaw = 3;
constexpr int32_t kStreamAudio = 1;
constexpr int32_t kStreamVideo = 2;

// Exit status of a shell command; its output (both streams) in *output.
int run(const std::string& command, std::string* output = nullptr) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    const int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveCommand(const char* name) { return run(std::string("command -v ") + name) == 0; }

// A pipeline whose pad never links (a stream the decoder refuses) would wait
// for ever; this ends it as a failure.
const std::string kGstLaunch = "timeout 60 gst-launch-1.0 -q";

struct EncodedFrame {
    size_t size;
    bool key;
};

// What the encoder is asked for: see tests/xvid/xvid_encode.cpp.
struct Encoding {
    unsigned width;
    unsigned height;
    unsigned fps;  // the VOL's time resolution when options give fincr
    unsigned count;
    unsigned keyInterval;
    std::string options;
};

struct Encoded {
    std::string stream;  // the elementary stream's path
    std::vector<uint8_t> reconstruction;
    std::vector<EncodedFrame> frames;
    size_t pictureBytes = 0;
};

// Runs the encoder into `dir`; false (with the failures added) when it fails.
bool encode(const TempDir& dir, const Encoding& e, Encoded& out) {
    out.stream = dir.file("stream.m4v");
    out.pictureBytes = size_t{e.width} * e.height * 3 / 2;
    std::string output;
    const int status =
        run(kEncoder + " " + out.stream + " " + dir.file("reconstruction.yuv") + " " + dir.file("frames.txt") + " " +
                std::to_string(e.width) + " " + std::to_string(e.height) + " " + std::to_string(e.fps) + " " +
                std::to_string(e.count) + " " + std::to_string(e.keyInterval) + " " + e.options,
            &output);
    EXPECT_EQ(status, 0) << output;
    out.reconstruction = readFileBytes(dir.file("reconstruction.yuv"));
    EXPECT_EQ(out.reconstruction.size(), e.count * out.pictureBytes);
    std::ifstream list(dir.file("frames.txt"));
    size_t size = 0;
    int key = 0;
    while (list >> size >> key) out.frames.push_back({size, key != 0});
    EXPECT_EQ(out.frames.size(), e.count);
    return status == 0 && out.reconstruction.size() == e.count * out.pictureBytes && out.frames.size() == e.count;
}

// Decodes the frame files with xvidcore; every picture must be present and
// equal to the encoder's reconstruction.
void expectPictures(const TempDir& dir, const std::vector<std::string>& vops, const Encoded& encoded,
                    const std::string& what) {
    ASSERT_EQ(vops.size(), encoded.frames.size()) << what << ": video buffers";
    std::string command = kDecoder + " " + dir.file("decoded.yuv");
    for (const std::string& vop : vops) command += " " + vop;
    std::string output;
    ASSERT_EQ(run(command, &output), 0) << what << ": " << output;
    const std::vector<uint8_t> pictures = readFileBytes(dir.file("decoded.yuv"));
    ASSERT_EQ(pictures.size(), encoded.reconstruction.size()) << what;
    for (size_t i = 0; i < encoded.frames.size(); ++i) {
        const auto begin = static_cast<long>(i * encoded.pictureBytes);
        const auto end = static_cast<long>((i + 1) * encoded.pictureBytes);
        ASSERT_TRUE(
            std::equal(pictures.begin() + begin, pictures.begin() + end, encoded.reconstruction.begin() + begin))
            << what << ": picture " << i << " differs from the encoder's reconstruction";
    }
}

// Demuxes an avi or asf file with GStreamer: one file per video buffer
// under `prefix`, and with `audio` the audio decoded by alawdec into
// prefix.s16. Returns the video buffers' file names in order.
std::vector<std::string> demux(const TempDir& dir, const std::string& path, const std::string& demuxer,
                               const std::string& prefix, bool audio) {
    std::string output;
    EXPECT_EQ(run(kGstLaunch + " filesrc location=" + path + " ! " + demuxer +
                      " name=d d.video_0 ! queue ! multifilesink location=" + dir.file(prefix + "_%05d.vop") +
                      (audio ? " d.audio_0 ! queue ! alawdec ! filesink location=" + dir.file(prefix + ".s16") : ""),
                  &output),
              0)
        << path << ": " << output;
    std::vector<std::string> names;
    for (unsigned i = 0;; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%05u.vop", prefix.c_str(), i);
        if (!fileExists(dir.file(name))) break;
        names.push_back(dir.file(name));
    }
    return names;
}

// The pictures `first` to `first + count - 1` of an encoding.
Encoded slice(const Encoded& encoded, size_t first, size_t count) {
    Encoded part;
    part.pictureBytes = encoded.pictureBytes;
    part.frames.assign(encoded.frames.begin() + static_cast<long>(first),
                       encoded.frames.begin() + static_cast<long>(first + count));
    part.reconstruction.assign(
        encoded.reconstruction.begin() + static_cast<long>(first * encoded.pictureBytes),
        encoded.reconstruction.begin() + static_cast<long>((first + count) * encoded.pictureBytes));
    return part;
}

enum class Source { Tool, Api };

struct Case {
    const char* container;
    Source source;
    bool audio;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.container << (c.source == Source::Tool ? " by the tool" : " through the API")
         << (c.audio ? " with A-law audio" : ", video only");
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.container) + (info.param.source == Source::Tool ? "_tool" : "_api") +
           (info.param.audio ? "_with_alaw" : "_video_only");
}

class XvidRecording : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!haveCommand("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
        ASSERT_TRUE(encode(dir_, {kWidth, kHeight, kFps, kFrames, kKeyInterval, ""}, encoded_));
        std::string output;
        audio_.resize(kFrames * kAudioPerFrame);
        for (size_t i = 0; i < audio_.size(); ++i) audio_[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
        ASSERT_TRUE(writeFileBytes(dir_.file("audio.alaw"), audio_));
        ASSERT_EQ(run(kGstLaunch + " filesrc location=" + dir_.file("audio.alaw") +
                          " ! audio/x-alaw,rate=8000,channels=1 ! alawdec ! filesink location=" +
                          dir_.file("audio_source.s16"),
                      &output),
                  0)
            << output;
        samples_ = readFileBytes(dir_.file("audio_source.s16"));
        ASSERT_EQ(samples_.size(), audio_.size() * 2);
    }

    std::string recordWithTool(const Case& c) {
        const std::string path = dir_.file(std::string("recording.") + c.container);
        std::string output;
        const std::string audio = c.audio ? " --audio " + dir_.file("audio.alaw") : "";
        EXPECT_EQ(run(kTool + " record " + encoded_.stream + audio + " -o " + path, &output), 0) << output;
        return path;
    }

    // Sends the encoder's VOPs one frame block each, 40 ms apart, with a
    // frame's share of the audio.
    std::string recordWithApi(const Case& c) {
        const std::string path = dir_.file(std::string("recording.") + c.container);
        const std::vector<uint8_t> stream = readFileBytes(encoded_.stream);
        Zentap_init();
        RecordHandle* recorder = Zentap_create(c.container);
        EXPECT_NE(recorder, nullptr);
        if (recorder == nullptr) return path;
        EXPECT_EQ(Zentap_setRecordFileName(recorder, path.c_str()), 0);
        Zentap_setVideoFormat(recorder, kVideoTypeMpeg4, kWidth, kHeight, kFps);
        if (c.audio) Zentap_setAudioFormat(recorder, kAudioTypeAlaw, 1, 8000, 8, 64000);
        EXPECT_EQ(Zentap_start(recorder, kStreamVideo | (c.audio ? kStreamAudio : 0), nullptr), 1);
        size_t offset = 0;
        std::vector<uint8_t> block;
        for (size_t i = 0; i < encoded_.frames.size(); ++i) {
            const EncodedFrame& f = encoded_.frames[i];
            const uint16_t audioLength = c.audio ? kAudioPerFrame : 0;
            block.assign(FRAME_HEADER_SIZE, 0);
            const uint32_t fields[] = {0, static_cast<uint32_t>(f.size), static_cast<uint32_t>(i * 1000 / kFps)};
            for (size_t k = 0; k < 3; ++k) {
                for (size_t b = 0; b < 4; ++b) block[k * 4 + b] = static_cast<uint8_t>(fields[k] >> (8 * b));
            }
            block[12] = static_cast<uint8_t>(audioLength);
            block[13] = static_cast<uint8_t>(audioLength >> 8);
            block[14] = f.key ? 1 : 0;
            block.insert(block.end(), stream.begin() + static_cast<long>(offset),
                         stream.begin() + static_cast<long>(offset + f.size));
            block.insert(block.end(), audio_.begin() + static_cast<long>(i * audioLength),
                         audio_.begin() + static_cast<long>((i + 1) * audioLength));
            offset += f.size;
            EXPECT_EQ(Zentap_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())), 0) << i;
        }
        EXPECT_EQ(offset, stream.size());
        Zentap_stop(recorder);
        Zentap_destroy(recorder);
        return path;
    }

    // Reads a qrf file with the qrf reader: one file per frame's video.
    std::vector<std::string> readQrf(const std::string& path, const std::string& prefix) {
        zentap::qrf::Reader reader;
        const zentap::qrf::Error opened = reader.open(path);
        EXPECT_TRUE(opened.ok()) << opened.message;
        std::vector<std::string> names;
        std::vector<uint8_t> audio;
        zentap::qrf::Frame frame;
        while (opened.ok() && reader.next(frame)) {
            char name[64];
            std::snprintf(name, sizeof name, "%s_%05zu.vop", prefix.c_str(), names.size());
            names.push_back(dir_.file(name));
            EXPECT_TRUE(writeFileBytes(names.back(),
                                       std::vector<uint8_t>(frame.video.data, frame.video.data + frame.video.size)));
            audio.insert(audio.end(), frame.audio.data, frame.audio.data + frame.audio.size);
        }
        EXPECT_EQ(audio.size(), GetParam().audio ? audio_.size() : 0);
        EXPECT_TRUE(audio.empty() || audio == audio_) << "the qrf file's audio bytes are the source's";
        return names;
    }

    void expectSamples(const std::string& s16, const std::string& what) {
        EXPECT_TRUE(readFileBytes(s16) == samples_) << what << ": the decoded audio is not the source's";
    }

    void expectMediaInfo(const std::string& path) {
        if (!haveCommand("mediainfo")) return;
        std::string output;
        ASSERT_EQ(
            run("mediainfo --Inform='Video;%Format%|%Width%|%Height%|%FrameCount%|%FrameRate%|%Duration%' " + path,
                &output),
            0)
            << output;
        EXPECT_EQ(output, "MPEG-4 Visual|320|240|" + std::to_string(kFrames) + "|25.000|" +
                              std::to_string(kFrames * 1000 / kFps) + "\n")
            << path;
        if (GetParam().audio) {
            ASSERT_EQ(run("mediainfo --Inform='Audio;%Format_Profile%|%SamplingRate%|%BitRate%' " + path, &output), 0)
                << output;
            EXPECT_EQ(output, "A-Law|8000|64000\n") << path;
        }
    }

    TempDir dir_;
    Encoded encoded_;
    std::vector<uint8_t> audio_;
    std::vector<uint8_t> samples_;
};

TEST_P(XvidRecording, EveryPictureDecodesToTheEncodersReconstruction) {
    const Case c = GetParam();
    if (c.source == Source::Tool && kTool.empty()) GTEST_SKIP() << "the zentap tool is not part of this build";
    const std::string path = c.source == Source::Tool ? recordWithTool(c) : recordWithApi(c);
    ASSERT_TRUE(fileExists(path));
    const std::string container = c.container;
    if (container == "qrf") {
        expectPictures(dir_, readQrf(path, "qrf"), encoded_, "qrf reader");
        if (kTool.empty()) return;
        const std::string avi = dir_.file("converted.avi");
        std::string output;
        ASSERT_EQ(run(kTool + " convert " + path + " " + avi, &output), 0) << output;
        expectPictures(dir_, demux(dir_, avi, "avidemux", "converted", c.audio), encoded_,
                       "qrf converted to avi, avidemux");
        if (c.audio) expectSamples(dir_.file("converted.s16"), "qrf converted to avi, avidemux");
        return;
    }
    expectPictures(dir_, demux(dir_, path, container + "demux", container, c.audio), encoded_, container + "demux");
    if (c.audio) expectSamples(dir_.file(container + ".s16"), container + "demux");
    expectMediaInfo(path);
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const char* container : {"avi", "asf", "qrf"}) {
        for (Source source : {Source::Tool, Source::Api}) {
            for (bool audio : {false, true}) cases.push_back({container, source, audio});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllTypes, XvidRecording, ::testing::ValuesIn(allCases()), caseName);

// The encoder writes its VOS, VO and VOL headers once, before the first
// VOP. Each segment of a recording must carry them before its first I-VOP,
// so that every segment decodes on its own.
TEST(XvidSegments, EverySegmentOfTheToolsRecordingDecodesOnItsOwn) {
    if (!haveCommand("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    if (kTool.empty()) GTEST_SKIP() << "the zentap tool is not part of this build";
    TempDir dir;
    Encoded encoded;
    ASSERT_TRUE(encode(dir, {kWidth, kHeight, kFps, kFrames, kKeyInterval, ""}, encoded));
    std::string output;
    ASSERT_EQ(run(kTool + " record " + encoded.stream + " --segment-time 1 -o " + dir.file("segment-%d.avi"), &output),
              0)
        << output;
    const unsigned segments = kFrames / kKeyInterval;
    EXPECT_FALSE(fileExists(dir.file("segment-" + std::to_string(segments) + ".avi"))) << output;
    for (unsigned i = 0; i < segments; ++i) {
        const std::string name = "segment-" + std::to_string(i);
        expectPictures(dir, demux(dir, dir.file(name + ".avi"), "avidemux", name, false),
                       slice(encoded, i * kKeyInterval, kKeyInterval), name);
    }
}

// The tool's splitter and VOL parser on the headers and picture types an
// encoder really writes: `zentap record` must cut exactly the encoder's VOPs,
// flag exactly its I-VOPs, take the picture size from the VOL, and the
// recorded frames must decode to the encoder's pictures.
struct Variant {
    const char* name;
    Encoding encoding;
    const char* rate;  // as the tool's summary gives the VOL's frame rate
};

void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

class XvidStreamVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(XvidStreamVariants, TheToolCutsTheEncodersVopsAndReadsItsPictureSize) {
    if (kTool.empty()) GTEST_SKIP() << "the zentap tool is not part of this build";
    const Encoding& e = GetParam().encoding;
    TempDir dir;
    Encoded encoded;
    ASSERT_TRUE(encode(dir, e, encoded));
    const std::string qrf = dir.file("recording.qrf");
    std::string output;
    ASSERT_EQ(run(kTool + " record " + encoded.stream + " -o " + qrf, &output), 0) << output;
    EXPECT_NE(output.find(std::to_string(e.width) + "x" + std::to_string(e.height) + " MPEG-4 Part 2 at " +
                          GetParam().rate + " fps"),
              std::string::npos)
        << output;

    zentap::qrf::Reader reader;
    const zentap::qrf::Error opened = reader.open(qrf);
    ASSERT_TRUE(opened.ok()) << opened.message;
    EXPECT_EQ(reader.header().video.width, e.width);
    EXPECT_EQ(reader.header().video.height, e.height);
    const std::vector<uint8_t> stream = readFileBytes(encoded.stream);
    std::vector<std::string> vops;
    size_t offset = 0;
    zentap::qrf::Frame frame;
    while (reader.next(frame)) {
        const size_t i = vops.size();
        ASSERT_LT(i, encoded.frames.size()) << "more frames than the encoder made";
        const EncodedFrame& f = encoded.frames[i];
        const std::vector<uint8_t> video(frame.video.data, frame.video.data + frame.video.size);
        EXPECT_TRUE(video.size() == f.size &&
                    std::equal(video.begin(), video.end(), stream.begin() + static_cast<long>(offset)))
            << "frame " << i << ": " << video.size() << " bytes, the encoder's VOP has " << f.size;
        EXPECT_EQ(frame.header.keyFrameFlag != 0, f.key) << "frame " << i;
        offset += f.size;
        vops.push_back(dir.file("vop_" + std::to_string(1000 + i) + ".vop"));
        ASSERT_TRUE(writeFileBytes(vops.back(), video));
    }
    expectPictures(dir, vops, encoded, "qrf reader");
}

const Variant kVariants[] = {
    {"ntsc_rate_odd_size", {176, 122, 30000, 30, 15, "fincr=1001"}, "29.97"},
    {"quarter_pel_and_global_motion", {320, 240, 24, 30, 24, "qpel gmc"}, "24"},
    {"interlaced_pal_extended_aspect", {720, 576, 25, 10, 5, "interlaced par=16:11"}, "25"},
};

std::string variantName(const ::testing::TestParamInfo<Variant>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Encoders, XvidStreamVariants, ::testing::ValuesIn(kVariants), variantName);

}  // namespace
