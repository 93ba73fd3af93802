// zentap record cutting a two-minute camera stream into segments, checked
// with GStreamer: every frame lands in exactly one segment, the segments'
// video is the stream again byte for byte, and each segment decodes whole
// on its own, also when the camera sent its parameter sets only once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell_command.h"
#include "temp_dir.h"
#include "zentap/qrf_reader.hpp"

namespace {

constexpr unsigned kFrames = 3000;  // 120 s at 25 fps
constexpr unsigned kKeyInterval = 50;  // a key frame every 2 s
constexpr size_t kPictureBytes = 160 * 120 * 3 / 2;
constexpr unsigned kFrameMs = 40;

using Bytes = std::vector<uint8_t>;

// The NAL units of an Annex B stream, each with its start code.
std::vector<Bytes> nalUnits(const Bytes& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + static_cast<long>(starts[k]), stream.begin() + static_cast<long>(end));
    }
    return units;
}

unsigned nalType(const Bytes& unit) {
    const size_t header = unit[2] == 1 ? 3 : 4;
    return unit[header] & 0x1Fu;
}

struct SegmentLine {
    std::string path;
    unsigned frames;
    unsigned keyFrames;
};

// The segment lines of the summary: "PATH: avi, 250 frames (5 key frames), 10.000 s".
std::vector<SegmentLine> segmentLines(const std::string& summary) {
    std::vector<SegmentLine> lines;
    std::istringstream in(summary);
    std::string line;
    const std::regex pattern("^(.*): (asf|avi|qrf), ([0-9]+) frames \\(([0-9]+) key frames\\), [0-9.]+ s.*$");
    for (std::smatch m; std::getline(in, line);) {
        if (std::regex_match(line, m, pattern)) {
            lines.push_back({m[1], static_cast<unsigned>(std::stoul(m[3])), static_cast<unsigned>(std::stoul(m[4]))});
        }
    }
    return lines;
}

class ToolSegments : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (kTool.empty() || !Shell_haveCommand("gst-launch-1.0")) return;
        dir_ = new TempDir;
        stream_ = dir_->file("camera.h264");
        // A small picture keeps two minutes quick to make and to decode.
        Shell_run("gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(kFrames) +
            " pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1"
            " ! x264enc key-int-max=" + std::to_string(kKeyInterval) +
            " bframes=0 speed-preset=ultrafast tune=zerolatency"
            " ! video/x-h264,stream-format=byte-stream,profile=baseline ! filesink location=" + stream_);
        // The same stream with its parameter sets only in front of the first picture.
        const Bytes whole = readFileBytes(stream_);
        Bytes once;
        bool seenPicture = false;
        for (const Bytes& unit : nalUnits(whole)) {
            const unsigned type = nalType(unit);
            if ((type == 7 || type == 8) && seenPicture) continue;
            if (type == 1 || type == 5) seenPicture = true;
            once.insert(once.end(), unit.begin(), unit.end());
        }
        onceStream_ = dir_->file("once.h264");
        writeFileBytes(onceStream_, once);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (kTool.empty()) GTEST_SKIP() << "the zentap tool is not part of this build";
        if (dir_ == nullptr) GTEST_SKIP() << "gst-launch-1.0 is not installed";
        ASSERT_EQ(readFileBytes(stream_).empty(), false) << "GStreamer made no stream";
    }

    // The video of a segment as GStreamer's demuxer gives it (the qrf file,
    // which GStreamer cannot read, through our reader).
    Bytes segmentVideo(const std::string& path, const std::string& container) {
        const std::string es = path + ".es";
        if (container == "qrf") {
            zentap::qrf::Reader reader;
            EXPECT_TRUE(reader.open(path).ok()) << path;
            Bytes video;
            zentap::qrf::Frame frame;
            while (reader.next(frame)) video.insert(video.end(), frame.video.data, frame.video.data + frame.video.size);
            return video;
        }
        const std::string demux = container == "avi" ? "avidemux" : "asfdemux";
        EXPECT_EQ(
            Shell_run("gst-launch-1.0 -q filesrc location=" + path + " ! " + demux + " ! filesink location=" + es), 0)
            << path;
        Bytes video = readFileBytes(es);
        std::remove(es.c_str());
        return video;
    }

    // Pictures that GStreamer's parser and decoder make of an H.264 stream.
    size_t decodedPictures(const Bytes& video) {
        const std::string es = dir_->file("decode.h264");
        const std::string yuv = dir_->file("decode.yuv");
        writeFileBytes(es, video);
        std::remove(yuv.c_str());
        EXPECT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + es +
                      " ! h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location=" + yuv),
                  0);
        const size_t bytes = readFileBytes(yuv).size();
        EXPECT_EQ(bytes % kPictureBytes, 0u);
        return bytes / kPictureBytes;
    }

    // Records `input` into segments and checks each of them; returns the
    // segment lines of the summary.
    std::vector<SegmentLine> recordAndCheck(const std::string& input, const std::string& container,
                                            const std::string& options, const std::string& name,
                                            bool sameBytes) {
        const std::string pattern = dir_->file(name + "-%05d." + container);
        const std::string summary =
            Shell_output(kTool + " record " + input + " -o " + pattern + " " + options + " 2>&1");
        const std::vector<SegmentLine> lines = segmentLines(summary);
        EXPECT_GE(lines.size(), 11u) << summary;
        EXPECT_LE(lines.size(), 13u) << summary;
        unsigned frames = 0;
        Bytes video;
        for (size_t i = 0; i < lines.size(); ++i) {
            const SegmentLine& line = lines[i];
            char expected[32];
            std::snprintf(expected, sizeof expected, "-%05zu.", i);
            EXPECT_NE(line.path.find(expected), std::string::npos) << line.path;
            frames += line.frames;
            const Bytes part = segmentVideo(line.path, container);
            video.insert(video.end(), part.begin(), part.end());
            // Whole on its own: every frame decodes, the first is a key frame.
            EXPECT_EQ(decodedPictures(part), line.frames) << line.path;
            EXPECT_GE(line.keyFrames, 1u) << line.path;
            const bool last = i + 1 == lines.size();
            const unsigned ms = line.frames * kFrameMs;
            if (!last) {
                EXPECT_GE(ms, 10000u) << line.path;
                EXPECT_LE(ms, 12000u) << line.path;
            }
        }
        EXPECT_EQ(frames, kFrames) << summary;
        if (sameBytes) {
            EXPECT_TRUE(video == readFileBytes(input)) << "the segments' video is the stream";
        }
        return lines;
    }

    static TempDir* dir_;
    static std::string stream_;
    static std::string onceStream_;
};

TempDir* ToolSegments::dir_ = nullptr;
std::string ToolSegments::stream_;
std::string ToolSegments::onceStream_;

// By time, and by size: the size limit is 90 % of what ten seconds took in
// the segments by time, so each segment still spans 10 to 12 s.
TEST_F(ToolSegments, EveryFrameLandsInOneSegmentThatDecodesOnItsOwn) {
    for (const std::string container : {"avi", "asf", "qrf"}) {
        const auto byTime = recordAndCheck(stream_, container, "--segment-time 10", "time-" + container, true);
        ASSERT_FALSE(byTime.empty());
        const size_t tenSeconds = readFileBytes(byTime.front().path).size();
        recordAndCheck(stream_, container, "--segment-size " + std::to_string(tenSeconds * 9 / 10),
                       "size-" + container, true);
    }
}

TEST_F(ToolSegments, MaxFilesLeavesTheLastSegments) {
    const auto all = recordAndCheck(stream_, "avi", "--segment-time 10", "all", true);
    const std::string pattern = dir_->file("kept-%05d.avi");
    const std::string summary =
        Shell_output(kTool + " record " + stream_ + " -o " + pattern + " --segment-time 10 --max-files 3 2>&1");
    const auto kept = segmentLines(summary);
    ASSERT_EQ(kept.size(), all.size()) << summary;
    for (size_t i = 0; i < kept.size(); ++i) {
        const bool last3 = i + 3 >= kept.size();
        EXPECT_EQ(fileExists(kept[i].path), last3) << kept[i].path;
        EXPECT_EQ(kept[i].frames, all[i].frames);
        if (last3) {
            EXPECT_TRUE(readFileBytes(kept[i].path) == readFileBytes(all[i].path)) << kept[i].path;
        }
    }
    size_t removed = 0;
    for (size_t at = 0; (at = summary.find(", removed (--max-files 3)\n", at)) != std::string::npos; ++at) ++removed;
    EXPECT_EQ(removed, kept.size() - 3) << summary;
}

// A camera that sends SPS and PPS once: each segment gets them again in
// front of its first key frame, and so decodes on its own.
TEST_F(ToolSegments, ParameterSetsSentOnceOpenEverySegment) {
    for (const std::string container : {"avi", "qrf"}) {
        const auto lines = recordAndCheck(onceStream_, container, "--segment-time 10", "once-" + container, false);
        ASSERT_GE(lines.size(), 2u);
        // Only the first key frame of each segment gains bytes: the sets.
        const Bytes first = segmentVideo(lines[0].path, container);
        const Bytes second = segmentVideo(lines[1].path, container);
        // Access unit delimiters aside.
        auto withoutDelimiters = [](const Bytes& video) {
            std::vector<Bytes> units;
            for (const Bytes& unit : nalUnits(video)) {
                if (nalType(unit) != 9) units.push_back(unit);
            }
            return units;
        };
        const auto firstUnits = withoutDelimiters(first);
        const auto secondUnits = withoutDelimiters(second);
        ASSERT_GE(secondUnits.size(), 3u);
        EXPECT_EQ(nalType(secondUnits[0]), 7u);
        EXPECT_EQ(nalType(secondUnits[1]), 8u);
        EXPECT_EQ(nalType(secondUnits[2]), 5u);
        EXPECT_TRUE(secondUnits[0] == firstUnits[0] && secondUnits[1] == firstUnits[1]) << "the sets of the stream";
    }
}

}  // namespace
