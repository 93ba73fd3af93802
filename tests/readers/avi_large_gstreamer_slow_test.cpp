// A real file of more than 5 GiB written by the default sink, demuxed by
// GStreamer: every video and audio chunk must come out, in order and whole,
// across all of its RIFFs; mediainfo must see the whole duration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../avi_test_support.h"
#include "temp_dir.h"

using namespace avitest;

namespace {

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// FNV-1a over a byte sequence, fed in pieces.
struct Fnv {
    uint64_t value = 1469598103934665603ull;
    void add(const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
};

// Runs a command and hashes what it writes on standard output; its exit
// status, with the byte count in *bytes.
int hashOutput(const std::string& command, Fnv* hash, uint64_t* bytes) {
    *bytes = 0;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::vector<uint8_t> buffer(1 << 20);
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        hash->add(buffer.data(), n);
        *bytes += n;
    }
    return pclose(pipe);
}

std::string runText(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

TEST(AviLargeGstreamerTest, FileBeyondFiveGibDemuxesWhole) {
    if (!haveTool("gst-launch-1.0") || !haveTool("mediainfo")) GTEST_SKIP() << "gst-launch-1.0 or mediainfo missing";
    initLibrary();
    TempDir dir;
    const std::string path = dir.file("large.avi");

    AviRecorder* recorder = static_cast<AviRecorder*>(AviFileRecord_create());
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(AviFileRecord_setRecordFileName(recorder, path.c_str()), 0);
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_H264, 1920, 1080, 25);
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    // Odd and even video sizes, a key frame every 25th block; the payload
    // of block k is filled with k's low byte so that order shows.
    const uint32_t sizes[2] = {1024 * 1024 + 1, 1024 * 1024};
    const int count = 5200;
    std::vector<uint8_t> block(FRAME_HEADER_SIZE + sizes[0] + 320);
    Fnv videoSent;
    Fnv audioSent;
    for (int k = 0; k < count; ++k) {
        const uint32_t size = sizes[k % 2];
        FrameBlock_writeHeader(block.data(), 0, size, 0, 320, k % 25 == 0 ? 1 : 0, 0);
        std::memset(block.data() + FRAME_HEADER_SIZE, k & 0xFF, size);
        std::memset(block.data() + FRAME_HEADER_SIZE + size, (k * 3) & 0xFF, 320);
        videoSent.add(block.data() + FRAME_HEADER_SIZE, size);
        audioSent.add(block.data() + FRAME_HEADER_SIZE + size, 320);
        ASSERT_EQ(AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())), 0) << k;
    }
    AviFileRecord_destroy(recorder);

    // Video through standard output, hashed on the fly; audio to a small file.
    const std::string audioPath = dir.file("audio.alaw");
    const std::string errors = dir.file("gst.log");
    Fnv videoOut;
    uint64_t videoBytes = 0;
    ASSERT_EQ(hashOutput("gst-launch-1.0 -q filesrc location=" + path +
                             " ! avidemux name=d  d.video_0 ! queue ! filesink location=/dev/stdout"
                             "  d.audio_0 ! queue ! filesink location=" + audioPath + " 2>" + errors,
                         &videoOut, &videoBytes),
              0);
    EXPECT_EQ(runText("cat " + errors), "");
    EXPECT_EQ(videoBytes, uint64_t{count / 2} * (sizes[0] + sizes[1]));
    EXPECT_EQ(videoOut.value, videoSent.value);
    const std::vector<uint8_t> audio = readFileBytes(audioPath);
    EXPECT_EQ(audio.size(), size_t{320} * count);
    Fnv audioOut;
    audioOut.add(audio.data(), audio.size());
    EXPECT_EQ(audioOut.value, audioSent.value);

    const std::string info = runText("mediainfo --Inform=\"General;%FileSize%|%Format_Profile%|%Duration%\" " + path);
    EXPECT_GT(std::stoull(info.substr(0, info.find('|'))), uint64_t{5} << 30);
    EXPECT_NE(info.find("|OpenDML|208000"), std::string::npos) << info;
    EXPECT_EQ(std::stoi(runText("mediainfo --Inform=\"Video;%FrameCount%\" " + path)), count);
}

}  // namespace
