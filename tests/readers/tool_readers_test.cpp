// The files the zentap tool writes from the bundled sample, read back by
// GStreamer and mediainfo: every frame and every audio byte comes out, and
// the AVI file decodes picture by picture.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell_command.h"
#include "temp_dir.h"
#include "wav_data.h"
#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"

namespace {

// A command's output without its trailing line ends.
std::string outputLine(const std::string& command) {
    // Only the end is trimmed, so a report of several lines keeps its inner line breaks, and empty
    // output stays an empty string.
    std::string text = Shell_output(command);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
const std::string kSampleAudio = ZENTAP_SOURCE_DIR "/samples/sample.wav";
// The sample is 10 s at 25 fps, 250 frames; the durations expected further down follow from the
// same numbers.
constexpr size_t kFrames = 250;
// The luma plane has 320 * 240 = 76800 bytes and the two chroma planes a quarter of that each,
// 19200, so a picture takes 115200 bytes.
constexpr size_t kPictureBytes = 320 * 240 * 3 / 2;  // one I420 picture

class ToolReaders : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body.
        if (!Shell_haveCommand("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
        if (kTool.empty()) GTEST_SKIP() << "the zentap tool is not part of this build";
        // An empty kTool skips the test, but a path that names no file is a failure, so a missing
        // tool can't pass as a skip.
        ASSERT_TRUE(fileExists(kTool)) << kTool;
        video_ = readFileBytes(kSampleVideo);
        audio_ = wavData(readFileBytes(kSampleAudio));
        // Empty reference audio would equal an empty demuxed file, and the comparisons would pass
        // without proving anything.
        ASSERT_FALSE(audio_.empty());
    }

    std::string record(const std::string& name) {
        const std::string path = dir_.file(name);
        // The command names no container, so the extension in `name` is what tells the formats
        // apart. EXPECT is used because ASSERT needs a function returning void; after a failure
        // the path is still returned and the test goes on.
        EXPECT_EQ(Shell_run(kTool + " record " + kSampleVideo + " --audio " + kSampleAudio + " -o " + path), 0) << name;
        return path;
    }

    // Demuxed video buffers, one file each, in order.
    std::vector<std::vector<uint8_t>> videoBuffers(const std::string& prefix) {
        std::vector<std::vector<uint8_t>> buffers;
        for (unsigned i = 0;; ++i) {
            char name[64];
            // The name must match the _%05d.bin pattern given to multifilesink, which counts from
            // 0: prefix "avi" gives avi_00000.bin first.
            std::snprintf(name, sizeof name, "%s_%05u.bin", prefix.c_str(), i);
            // The first missing number ends the list, so the callers also check how many buffers
            // came back.
            if (!fileExists(dir_.file(name))) break;
            buffers.push_back(readFileBytes(dir_.file(name)));
        }
        return buffers;
    }

    TempDir dir_;
    std::vector<uint8_t> video_;
    std::vector<uint8_t> audio_;
};

// Joining loses the cut points: equality with the stream proves the bytes and their order, while
// the number of buffers has to be checked apart.
std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& buffers) {
    std::vector<uint8_t> all;
    for (const auto& b : buffers) all.insert(all.end(), b.begin(), b.end());
    return all;
}

TEST_F(ToolReaders, GStreamerDecodesEveryPictureOfTheAviFile) {
    const std::string avi = record("sample.avi");
    const std::string pictures = dir_.file("pictures.yuv");
    // Nothing converts the decoder's output, so the caps after it act as a check: another size or
    // format fails to negotiate and gst-launch exits with an error.
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + avi +
                  " ! avidemux ! h264parse ! openh264dec"
                  " ! video/x-raw,format=I420,width=320,height=240 ! filesink location=" +
                  pictures),
              0);
    EXPECT_EQ(readFileBytes(pictures).size(), kFrames * kPictureBytes);

    // No parser stands between demuxer and multifilesink, so each file holds one buffer as the
    // demuxer cut it. Each branch has its own queue, and so its own thread; without them one sink
    // waiting for data could stall the demuxer that feeds the other.
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + avi +
                  " ! avidemux name=d"
                  " d.video_0 ! queue ! multifilesink location=" +
                  dir_.file("avi_%05d.bin") + " d.audio_0 ! queue ! filesink location=" + dir_.file("avi_audio.bin")),
              0);
    const auto frames = videoBuffers("avi");
    EXPECT_EQ(frames.size(), kFrames);
    EXPECT_TRUE(joined(frames) == video_) << "the video chunks are the stream, cut into frames";
    EXPECT_TRUE(readFileBytes(dir_.file("avi_audio.bin")) == audio_);
}

// Every frame and all audio come out of the asf file whole, and decode
// through the codecs its header names (H.264, A-law) exactly as the sample's
// own streams decode.
TEST_F(ToolReaders, GStreamerDecodesEveryPictureAndSampleOfTheAsfFile) {
    const std::string asf = record("sample.asf");
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + asf +
                  " ! asfdemux name=d"
                  " d.video_0 ! queue ! multifilesink location=" +
                  dir_.file("asf_%05d.bin") + " d.audio_0 ! queue ! filesink location=" + dir_.file("asf_audio.bin")),
              0);
    const auto frames = videoBuffers("asf");
    EXPECT_EQ(frames.size(), kFrames);
    EXPECT_TRUE(joined(frames) == video_);
    EXPECT_TRUE(readFileBytes(dir_.file("asf_audio.bin")) == audio_);

    // The file and the bare sample go through the same decoder chain, so a difference in the
    // output comes from what the container delivered. The caps leave the size open; the byte count
    // below covers it.
    const std::string decodeVideo = " ! h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location=";
    ASSERT_EQ(
        Shell_run("gst-launch-1.0 -q filesrc location=" + asf + " ! asfdemux name=d d.video_0 ! queue" + decodeVideo +
                  dir_.file("asf.yuv") + " d.audio_0 ! queue ! alawdec ! filesink location=" + dir_.file("asf.pcm")),
        0);
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + kSampleVideo + decodeVideo + dir_.file("ref.yuv")), 0);
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + kSampleAudio +
                        " ! wavparse ! alawdec ! filesink location=" + dir_.file("ref.pcm")),
              0);
    const std::vector<uint8_t> pictures = readFileBytes(dir_.file("asf.yuv"));
    // Equality alone would also hold for two decodes that both stopped early, so the full count of
    // pictures is checked first.
    EXPECT_EQ(pictures.size(), kFrames * kPictureBytes);
    EXPECT_TRUE(pictures == readFileBytes(dir_.file("ref.yuv"))) << "the pictures differ from the sample's decode";
    const std::vector<uint8_t> samples = readFileBytes(dir_.file("asf.pcm"));
    // A-law has one byte a sample and alawdec writes 16-bit samples: 8000 bytes in, one second,
    // give 16000 out.
    EXPECT_EQ(samples.size(), audio_.size() * 2);
    EXPECT_TRUE(samples == readFileBytes(dir_.file("ref.pcm"))) << "the samples differ from the sample's decode";
}

// The qrf file plays through its conversion: every picture and sample of the
// avi that convert makes from it decodes as the sample's own streams do.
TEST_F(ToolReaders, TheQrfFileConvertedToAviDecodesAsTheSampleDoes) {
    const std::string qrf = record("sample.qrf");
    const std::string avi = dir_.file("from-qrf.avi");
    // This is a second run of the tool, reading the file that record has just closed, so the
    // comparisons below cover the qrf writing and the conversion together.
    ASSERT_EQ(Shell_run(kTool + " convert --quiet " + qrf + " " + avi), 0);
    const std::string decodeVideo = " ! h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location=";
    ASSERT_EQ(
        Shell_run("gst-launch-1.0 -q filesrc location=" + avi + " ! avidemux name=d d.video_0 ! queue" + decodeVideo +
                  dir_.file("qrf.yuv") + " d.audio_0 ! queue ! alawdec ! filesink location=" + dir_.file("qrf.pcm")),
        0);
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + kSampleVideo + decodeVideo + dir_.file("ref.yuv")), 0);
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + kSampleAudio +
                        " ! wavparse ! alawdec ! filesink location=" + dir_.file("ref.pcm")),
              0);
    const std::vector<uint8_t> pictures = readFileBytes(dir_.file("qrf.yuv"));
    EXPECT_EQ(pictures.size(), kFrames * kPictureBytes);
    EXPECT_TRUE(pictures == readFileBytes(dir_.file("ref.yuv"))) << "the pictures differ from the sample's decode";
    EXPECT_TRUE(readFileBytes(dir_.file("qrf.pcm")) == readFileBytes(dir_.file("ref.pcm")))
        << "the samples differ from the sample's decode";
}

// The frames the tool cuts are the access units GStreamer's own parser finds.
TEST_F(ToolReaders, TheFramesAreTheAccessUnitsOfGStreamersParser) {
    const std::string avi = record("units.avi");
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + avi +
                  " ! avidemux ! multifilesink location=" + dir_.file("ours_%05d.bin")),
              0);
    // With alignment=au the parser pushes one buffer per access unit, so multifilesink writes one
    // file for each; byte-stream keeps start codes in front of the units, as in the tool's frames.
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + kSampleVideo +
                  " ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au ! multifilesink location=" +
                  dir_.file("theirs_%05d.bin")),
              0);
    const auto ours = videoBuffers("ours");
    const auto theirs = videoBuffers("theirs");
    // The loop below indexes both lists with one counter, so unequal lengths must end the test
    // here.
    ASSERT_EQ(ours.size(), theirs.size());
    // The parser writes every start code with four bytes; compare without the leading zero bytes.
    auto strip = [](const std::vector<uint8_t>& b) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < b.size(); ++i) {
            // A zero goes only when 00 00 01 follows it: 00 00 00 01 65 becomes 00 00 01 65, and a
            // three-byte start code stays as it is. The test on i + 3 keeps the look-ahead inside
            // the buffer.
            if (b[i] == 0 && i + 3 < b.size() && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) continue;
            out.push_back(b[i]);
        }
        return out;
    };
    for (size_t i = 0; i < ours.size(); ++i) ASSERT_TRUE(strip(ours[i]) == strip(theirs[i])) << "frame " << i;
}

// A recording cut short and repaired decodes wholly: its pictures and
// samples are the sample's first ones, as many as repair kept.
TEST_F(ToolReaders, GStreamerDecodesRepairedFilesWholly) {
    const std::string decodeVideo = " ! h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location=";
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + kSampleVideo + decodeVideo + dir_.file("ref.yuv")), 0);
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + kSampleAudio +
                        " ! wavparse ! alawdec ! filesink location=" + dir_.file("ref.pcm")),
              0);
    const std::vector<uint8_t> refPictures = readFileBytes(dir_.file("ref.yuv"));
    const std::vector<uint8_t> refSamples = readFileBytes(dir_.file("ref.pcm"));
    // The comparisons in the loop read their expected pictures from this buffer, so a short
    // reference must stop the test first.
    ASSERT_EQ(refPictures.size(), kFrames * kPictureBytes);
    for (const char* format : {"avi", "asf"}) {
        SCOPED_TRACE(format);
        const std::string whole = record(std::string("whole.") + format);
        std::vector<uint8_t> bytes = readFileBytes(whole);
        // Multiplying comes first, as 3 / 5 alone is 0 in integers. The cut goes by bytes, so it
        // may fall inside a frame and takes away whatever the container keeps at its end.
        bytes.resize(bytes.size() * 3 / 5);
        const std::string cut = dir_.file(std::string("cut.") + format);
        const std::string repaired = dir_.file(std::string("repaired.") + format);
        ASSERT_TRUE(writeFileBytes(cut, bytes));
        ASSERT_EQ(Shell_run(kTool + " repair " + cut + " -o " + repaired), 0);
        // The count comes from the project's own reader, and GStreamer's output must then agree
        // with it.
        size_t kept = 0;
        if (std::string(format) == "avi") {
            zentap::avi::Reader reader;
            ASSERT_TRUE(reader.open(repaired).ok());
            kept = reader.layout().frames;
        } else {
            zentap::asf::Reader reader;
            ASSERT_TRUE(reader.open(repaired).ok());
            kept = reader.layout().frames;
        }
        // These bounds, 126 to 249 frames, show that the cut did cost frames and that repair still
        // saved more than half.
        ASSERT_GT(kept, kFrames / 2);
        ASSERT_LT(kept, kFrames);
        const std::string demux = std::string(format) == "avi" ? "avidemux" : "asfdemux";
        ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + repaired + " ! " + demux +
                            " name=d d.video_0 ! queue" + decodeVideo + dir_.file("got.yuv") +
                            " d.audio_0 ! queue ! alawdec ! filesink location=" + dir_.file("got.pcm")),
                  0);
        const std::vector<uint8_t> pictures = readFileBytes(dir_.file("got.yuv"));
        const std::vector<uint8_t> samples = readFileBytes(dir_.file("got.pcm"));
        EXPECT_EQ(pictures.size(), kept * kPictureBytes);
        EXPECT_TRUE(std::equal(pictures.begin(), pictures.end(), refPictures.begin())) << "pictures differ";
        // One frame lasts 1/25 s, which is 8000 / 25 = 320 samples of two bytes; 150 kept frames
        // would give 96000 bytes.
        EXPECT_EQ(samples.size(), kept * 320 * 2);
        // The length is tested first because std::equal with three iterators reads as many
        // reference samples as `samples` holds.
        EXPECT_TRUE(samples.size() <= refSamples.size() &&
                    std::equal(samples.begin(), samples.end(), refSamples.begin()))
            << "samples differ";
    }
}

TEST_F(ToolReaders, MediainfoSeesTheStreamsOfBothFiles) {
    // Only this test needs mediainfo, so the check stands here and not in SetUp, where it would
    // skip the others too.
    if (!Shell_haveCommand("mediainfo")) GTEST_SKIP() << "mediainfo is not installed";
    const std::string avi = record("info.avi");
    const std::string asf = record("info.asf");
    // The single quotes keep the shell from taking the semicolon, and the bars in the templates
    // below, as its own operators.
    EXPECT_EQ(outputLine("mediainfo --Inform='General;%Format%' " + avi), "AVI");
    EXPECT_EQ(outputLine("mediainfo --Inform='Video;%Format%|%Width%|%Height%|%FrameCount%|%FrameRate%' " + avi),
              "AVC|320|240|250|25.000");
    EXPECT_EQ(outputLine("mediainfo --Inform='Audio;%Format_Profile%|%Channels%|%SamplingRate%' " + avi),
              "A-Law|1|8000");
    EXPECT_EQ(outputLine("mediainfo --Inform='General;%Format%' " + asf), "Windows Media");
    EXPECT_EQ(outputLine("mediainfo --Inform='Video;%Format%|%Width%|%Height%' " + asf), "AVC|320|240");
    // The bit rate is 8000 samples a second * 8 bits * 1 channel = 64000.
    EXPECT_EQ(outputLine("mediainfo --Inform='Audio;%Format_Profile%|%Channels%|%SamplingRate%|%BitRate%' " + asf),
              "A-Law|1|8000|64000");
    // atof gives 0 when the output holds no number, which then fails the range check.
    const double durationMs = std::atof(outputLine("mediainfo --Inform='General;%Duration%' " + asf).c_str());
    EXPECT_NEAR(durationMs, 10000.0, 40.0) << "within one frame";
}

TEST_F(ToolReaders, DiscovererSeesH264AndALawInTheAsfFile) {
    if (!Shell_haveCommand("gst-discoverer-1.0")) GTEST_SKIP() << "gst-discoverer-1.0 is not installed";
    const std::string found = outputLine("gst-discoverer-1.0 " + record("found.asf"));
    // The report's text is matched literally, stream numbers included, so a change in how the
    // streams are numbered fails as well. Each check prints the whole report on failure.
    EXPECT_EQ(found.find("error"), std::string::npos) << found;
    EXPECT_NE(found.find("video #2: ITU H.264"), std::string::npos) << found;
    EXPECT_NE(found.find("audio #1: A-Law"), std::string::npos) << found;
    // Unlike the mediainfo check, this one allows no tolerance: the duration must be ten seconds
    // to the nanosecond.
    EXPECT_NE(found.find("Duration: 0:00:10.000000000"), std::string::npos) << found;
}

}  // namespace
