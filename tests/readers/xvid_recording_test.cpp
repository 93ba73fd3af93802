// MPEG-4 Part 2 (video type 1) from a real encoder: xvidcore encodes a moving
// picture sequence, which is recorded with the zentap tool and through the
// API into every record type. Independent readers get it back out: GStreamer
// demuxes the avi and asf files (the qrf file is read by the qrf reader and,
// converted to avi, by GStreamer again), xvidcore decodes the frames, and
// every picture must equal the encoder's own reconstruction. The A-law audio
// recorded beside it must decode to the source's samples.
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
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;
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
        stream_ = dir_.file("stream.m4v");
        std::string output;
        ASSERT_EQ(run(kEncoder + " " + stream_ + " " + dir_.file("reconstruction.yuv") + " " +
                          dir_.file("frames.txt") + " " + std::to_string(kWidth) + " " + std::to_string(kHeight) +
                          " " + std::to_string(kFps) + " " + std::to_string(kFrames) + " " +
                          std::to_string(kKeyInterval),
                      &output),
                  0)
            << output;
        reconstruction_ = readFileBytes(dir_.file("reconstruction.yuv"));
        ASSERT_EQ(reconstruction_.size(), kFrames * kPictureBytes);
        std::ifstream list(dir_.file("frames.txt"));
        size_t size = 0;
        int key = 0;
        while (list >> size >> key) frames_.push_back({size, key != 0});
        ASSERT_EQ(frames_.size(), kFrames);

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
        EXPECT_EQ(run(kTool + " record " + stream_ + (c.audio ? " --audio " + dir_.file("audio.alaw") : "") +
                          " -o " + path,
                      &output),
                  0)
            << output;
        return path;
    }

    // Sends the encoder's VOPs one frame block each, 40 ms apart, with a
    // frame's share of the audio.
    std::string recordWithApi(const Case& c) {
        const std::string path = dir_.file(std::string("recording.") + c.container);
        const std::vector<uint8_t> stream = readFileBytes(stream_);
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
        for (size_t i = 0; i < frames_.size(); ++i) {
            const EncodedFrame& f = frames_[i];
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

    // Demuxes an avi or asf file with GStreamer: one file per video buffer
    // under `prefix`, and the audio decoded by alawdec. Returns the video
    // buffers' file names in order.
    std::vector<std::string> demux(const std::string& path, const std::string& demuxer, const std::string& prefix,
                                   bool audio) {
        std::string output;
        EXPECT_EQ(run(kGstLaunch + " filesrc location=" + path + " ! " + demuxer +
                          " name=d d.video_0 ! queue ! multifilesink location=" + dir_.file(prefix + "_%05d.vop") +
                          (audio ? " d.audio_0 ! queue ! alawdec ! filesink location=" + dir_.file(prefix + ".s16")
                                 : ""),
                      &output),
                  0)
            << path << ": " << output;
        std::vector<std::string> names;
        for (unsigned i = 0;; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "%s_%05u.vop", prefix.c_str(), i);
            if (!fileExists(dir_.file(name))) break;
            names.push_back(dir_.file(name));
        }
        return names;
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
            EXPECT_TRUE(writeFileBytes(names.back(), std::vector<uint8_t>(frame.video.data,
                                                                          frame.video.data + frame.video.size)));
            audio.insert(audio.end(), frame.audio.data, frame.audio.data + frame.audio.size);
        }
        EXPECT_EQ(audio.size(), GetParam().audio ? audio_.size() : 0);
        EXPECT_TRUE(audio.empty() || audio == audio_) << "the qrf file's audio bytes are the source's";
        return names;
    }

    // Decodes the frames with xvidcore; every picture must be present and
    // equal to the encoder's reconstruction.
    void expectPictures(const std::vector<std::string>& vops, const std::string& what) {
        ASSERT_EQ(vops.size(), kFrames) << what << ": video buffers";
        std::string command = kDecoder + " " + dir_.file("decoded.yuv");
        for (const std::string& vop : vops) command += " " + vop;
        std::string output;
        ASSERT_EQ(run(command, &output), 0) << what << ": " << output;
        const std::vector<uint8_t> pictures = readFileBytes(dir_.file("decoded.yuv"));
        ASSERT_EQ(pictures.size(), reconstruction_.size()) << what;
        for (size_t i = 0; i < kFrames; ++i) {
            const auto begin = static_cast<long>(i * kPictureBytes);
            const auto end = static_cast<long>((i + 1) * kPictureBytes);
            ASSERT_TRUE(std::equal(pictures.begin() + begin, pictures.begin() + end, reconstruction_.begin() + begin))
                << what << ": picture " << i << " differs from the encoder's reconstruction";
        }
    }

    void expectSamples(const std::string& s16, const std::string& what) {
        EXPECT_TRUE(readFileBytes(s16) == samples_) << what << ": the decoded audio is not the source's";
    }

    void expectMediaInfo(const std::string& path) {
        if (!haveCommand("mediainfo")) return;
        std::string output;
        ASSERT_EQ(run("mediainfo --Inform='Video;%Format%|%Width%|%Height%|%FrameCount%' " + path, &output), 0) << output;
        EXPECT_EQ(output, "MPEG-4 Visual|320|240|" + std::to_string(kFrames) + "\n") << path;
        if (GetParam().audio) {
            ASSERT_EQ(run("mediainfo --Inform='Audio;%Format_Profile%|%SamplingRate%|%BitRate%' " + path, &output), 0) << output;
            EXPECT_EQ(output, "A-Law|8000|64000\n") << path;
        }
    }

    TempDir dir_;
    std::string stream_;
    std::vector<uint8_t> reconstruction_;
    std::vector<EncodedFrame> frames_;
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
        expectPictures(readQrf(path, "qrf"), "qrf reader");
        if (kTool.empty()) return;
        const std::string avi = dir_.file("converted.avi");
        std::string output;
        ASSERT_EQ(run(kTool + " convert " + path + " " + avi, &output), 0) << output;
        expectPictures(demux(avi, "avidemux", "converted", c.audio), "qrf converted to avi, avidemux");
        if (c.audio) expectSamples(dir_.file("converted.s16"), "qrf converted to avi, avidemux");
        return;
    }
    expectPictures(demux(path, container + "demux", container, c.audio), container + "demux");
    if (c.audio) expectSamples(dir_.file(container + ".s16"), container + "demux");
    expectMediaInfo(path);
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const char* container : {"avi", "qrf"}) {
        for (Source source : {Source::Tool, Source::Api}) {
            for (bool audio : {false, true}) cases.push_back({container, source, audio});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllTypes, XvidRecording, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
