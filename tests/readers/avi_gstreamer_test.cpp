// AVI files written by the recorder, read back by independent readers:
// GStreamer demuxes and decodes them, mediainfo describes them. The H.264
// and A-law streams are made here with GStreamer, cut into access units and
// recorded one frame block at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../avi_test_support.h"
#include "../avi_read.h"
#include "temp_dir.h"

using namespace avitest;

namespace {

constexpr int FRAMES = 50;
constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;
constexpr int AUDIO_PER_FRAME = 320;  // 40 ms of A-law at 8000 samples per second

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its exit status, with its output in *output.
int run(const std::string& command, std::string* output) {
    output->clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    return pclose(pipe);
}

std::string runOk(const std::string& command) {
    std::string output;
    const int status = run(command, &output);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

struct AccessUnit {
    std::vector<uint8_t> bytes;
    bool idr = false;
};

// Cuts an Annex B byte stream into access units. A unit begins at an access
// unit delimiter, or at a parameter set or SEI that follows a slice, or at a
// slice whose first macroblock is 0 when the unit already holds a slice. So
// SPS and PPS stay with the IDR slice they precede.
std::vector<AccessUnit> splitAccessUnits(const std::vector<uint8_t>& stream) {
    std::vector<size_t> starts;  // of each start code
    std::vector<size_t> nals;    // of each NAL header
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            nals.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<AccessUnit> units;
    bool unitHasSlice = false;
    for (size_t k = 0; k < nals.size(); ++k) {
        const uint8_t type = stream[nals[k]] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool firstMb = slice && nals[k] + 1 < stream.size() && (stream[nals[k] + 1] & 0x80) != 0;
        const bool begins = units.empty() || type == 9 || ((type == 6 || type == 7 || type == 8) && unitHasSlice) ||
                            (firstMb && unitHasSlice);
        if (begins) {
            units.emplace_back();
            unitHasSlice = false;
        }
        const size_t end = k + 1 < nals.size() ? starts[k + 1] : stream.size();
        units.back().bytes.insert(units.back().bytes.end(), stream.begin() + static_cast<long>(starts[k]),
                                  stream.begin() + static_cast<long>(end));
        if (slice) unitHasSlice = true;
        if (type == 5) units.back().idr = true;
    }
    return units;
}

class AviGstreamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveTool("gst-launch-1.0") || !haveTool("mediainfo")) GTEST_SKIP() << "gst-launch-1.0 or mediainfo missing";
        initLibrary();
        runOk("gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(FRAMES) +
              " ! video/x-raw,format=I420,width=" + std::to_string(WIDTH) + ",height=" + std::to_string(HEIGHT) +
              ",framerate=25/1 ! x264enc key-int-max=10 bframes=0"
              " ! video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline"
              " ! filesink location=" + dir.file("source.h264"));
        runOk("gst-launch-1.0 -q audiotestsrc wave=sine num-buffers=" + std::to_string(FRAMES) +
              " samplesperbuffer=" + std::to_string(AUDIO_PER_FRAME) +
              " ! audio/x-raw,rate=8000,channels=1 ! alawenc ! filesink location=" + dir.file("source.alaw"));
        units = splitAccessUnits(readFileBytes(dir.file("source.h264")));
        audio = readFileBytes(dir.file("source.alaw"));
    }

    // Records the units and the audio beside them into `name` with the default file sink.
    void record(const std::string& name) {
        AviRecorder* recorder = static_cast<AviRecorder*>(AviFileRecord_create());
        ASSERT_NE(recorder, nullptr);
        ASSERT_EQ(AviFileRecord_setRecordFileName(recorder, dir.file(name).c_str()), 0);
        AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_H264, WIDTH, HEIGHT, 25);
        AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
        for (size_t k = 0; k < units.size(); ++k) {
            const AccessUnit& unit = units[k];
            std::vector<uint8_t> block(FRAME_HEADER_SIZE + unit.bytes.size() + AUDIO_PER_FRAME);
            FrameBlock_writeHeader(block.data(), 0, static_cast<uint32_t>(unit.bytes.size()),
                                   static_cast<uint32_t>(k * 40), AUDIO_PER_FRAME, unit.idr ? 1 : 0, 0);
            std::copy(unit.bytes.begin(), unit.bytes.end(), block.begin() + FRAME_HEADER_SIZE);
            std::copy(audio.begin() + static_cast<long>(k * AUDIO_PER_FRAME),
                      audio.begin() + static_cast<long>((k + 1) * AUDIO_PER_FRAME),
                      block.begin() + static_cast<long>(FRAME_HEADER_SIZE + unit.bytes.size()));
            ASSERT_EQ(AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())), 0);
        }
        AviFileRecord_destroy(recorder);
    }

    // Demuxes and decodes the file; the decoded pictures and samples must equal
    // those of the source streams decoded directly.
    void expectDecodesToTheSource(const std::string& name) {
        runOk("gst-launch-1.0 -q filesrc location=" + dir.file("source.h264") +
              " ! h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location=" + dir.file("source.yuv"));
        runOk("gst-launch-1.0 -q filesrc location=" + dir.file("source.alaw") +
              " ! rawaudioparse use-sink-caps=false format=alaw sample-rate=8000 num-channels=1"
              " ! alawdec ! filesink location=" + dir.file("source.pcm"));
        const std::string out = runOk("gst-launch-1.0 -q filesrc location=" + dir.file(name) +
                                      " ! avidemux name=d  d.video_0 ! queue ! h264parse ! openh264dec"
                                      " ! video/x-raw,format=I420 ! filesink location=" + dir.file("out.yuv") +
                                      "  d.audio_0 ! queue ! alawdec ! filesink location=" + dir.file("out.pcm"));
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        const std::vector<uint8_t> pictures = readFileBytes(dir.file("out.yuv"));
        EXPECT_EQ(pictures.size(), static_cast<size_t>(FRAMES) * WIDTH * HEIGHT * 3 / 2);
        EXPECT_TRUE(pictures == readFileBytes(dir.file("source.yuv")));
        const std::vector<uint8_t> samples = readFileBytes(dir.file("out.pcm"));
        EXPECT_EQ(samples.size(), static_cast<size_t>(FRAMES) * AUDIO_PER_FRAME * 2);
        EXPECT_TRUE(samples == readFileBytes(dir.file("source.pcm")));
    }

    std::string mediainfo(const std::string& name, const std::string& inform) {
        std::string output = runOk("mediainfo --Inform=\"" + inform + "\" " + dir.file(name));
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
        return output;
    }

    void expectMediainfoDescribes(const std::string& name) {
        EXPECT_EQ(mediainfo(name, "General;%Format%"), "AVI");
        EXPECT_EQ(mediainfo(name, "General;%Duration%"), "2000");
        EXPECT_EQ(mediainfo(name, "Video;%Format%|%FrameCount%|%Width%x%Height%|%FrameRate%"),
                  "AVC|50|320x240|25.000");
        EXPECT_EQ(mediainfo(name, "Video;%Duration%"), "2000");
        // G.711 A-law is WAVE format tag 6, which mediainfo files under ADPCM.
        EXPECT_EQ(mediainfo(name, "Audio;%Format%|%Format_Profile%|%CodecID%|%SamplingRate%|%Channel(s)%|%StreamSize%"),
                  "ADPCM|A-Law|6|8000|1|16000");
    }

    TempDir dir;
    std::vector<AccessUnit> units;
    std::vector<uint8_t> audio;
};

TEST_F(AviGstreamerTest, H264AndAlawRecordingDecodesToTheSource) {
    ASSERT_EQ(units.size(), static_cast<size_t>(FRAMES));
    ASSERT_TRUE(units[0].idr);
    ASSERT_EQ(audio.size(), static_cast<size_t>(FRAMES) * AUDIO_PER_FRAME);
    record("single.avi");
    AviSummary summary;
    const std::vector<uint8_t> file = readFileBytes(dir.file("single.avi"));
    verifyAvi(VectorBytes(file), &summary);
    ASSERT_EQ(summary.riffCount, 1);
    expectDecodesToTheSource("single.avi");
    expectMediainfoDescribes("single.avi");
    EXPECT_EQ(mediainfo("single.avi", "Audio;%Duration%"), "2000");
}

TEST_F(AviGstreamerTest, MultiRiffRecordingDecodesToTheSource) {
    ASSERT_EQ(units.size(), static_cast<size_t>(FRAMES));
    {
        SplitSizeGuard split(64 * 1024);
        record("multi.avi");
    }
    AviSummary summary;
    const std::vector<uint8_t> file = readFileBytes(dir.file("multi.avi"));
    verifyAvi(VectorBytes(file), &summary);
    ASSERT_GE(summary.riffCount, 3);
    expectDecodesToTheSource("multi.avi");
    expectMediainfoDescribes("multi.avi");
    EXPECT_EQ(mediainfo("multi.avi", "General;%Format_Profile%"), "OpenDML");
    // Across RIFFs mediainfo reports the audio's duration as where its last
    // chunk begins; the span of all its samples is the source duration.
    EXPECT_EQ(mediainfo("multi.avi", "Audio;%Source_Duration%"), "2000");
}

}  // namespace
