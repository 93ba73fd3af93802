// The rotation example (examples/rotate_files.c) run for each record type
// and each way of changing files: read back with the library's readers,
// the files hold every frame sent, each exactly once and in order, and each
// file begins with a key frame.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace {

// The example program runs through the shell once per case, and its numbered output files are then
// opened in turn until a number is missing. Frames from each reader are reduced to one common
// form, so a single loop checks them whatever the container. A counter that runs on across the
// files of a case is compared with the number found in each frame's video bytes.
const std::string kExample = ZENTAP_BINARY_DIR "/rotate_files";
constexpr int kFrames = 300;

// Holds its own copy of the video bytes, so the frames outlive the reader, which is gone once the
// reading function returns.
struct ReadFrame {
    std::vector<uint8_t> video;
    size_t audioBytes;
    bool keyFrame;
};

// Fits readers whose frame has keyFrame as a direct member; qrf keeps its flag in the frame
// header, so readFrames has a separate loop for it.
template <typename Reader, typename Frame>
std::vector<ReadFrame> readWith(const std::string& path) {
    Reader reader;
    std::vector<ReadFrame> frames;
    const auto opened = reader.open(path);
    EXPECT_TRUE(opened.ok()) << path << ": " << opened.message;
    if (!opened.ok()) return frames;
    Frame frame;
    while (reader.next(frame)) {
        frames.push_back({std::vector<uint8_t>(frame.video.data, frame.video.data + frame.video.size),
                          frame.audio.size, frame.keyFrame});
    }
    return frames;
}

std::vector<ReadFrame> readFrames(const std::string& path, const std::string& type) {
    if (type == "asf") return readWith<zentap::asf::Reader, zentap::asf::Frame>(path);
    if (type == "avi") return readWith<zentap::avi::Reader, zentap::avi::Frame>(path);
    std::vector<ReadFrame> frames;
    zentap::qrf::Reader reader;
    const auto opened = reader.open(path);
    EXPECT_TRUE(opened.ok()) << path << ": " << opened.message;
    zentap::qrf::Frame frame;
    while (opened.ok() && reader.next(frame)) {
        frames.push_back({std::vector<uint8_t>(frame.video.data, frame.video.data + frame.video.size),
                          frame.audio.size, frame.header.keyFrameFlag != 0});
    }
    return frames;
}

// The frame number the example wrote into a frame's video bytes.
int frameNumber(const std::vector<uint8_t>& video) {
    // Built from the whole range, so zero bytes in the video do not end the search early.
    const std::string text(video.begin(), video.end());
    const size_t at = text.find("frame ");
    // The 6 skips "frame " itself, so "frame 12" gives 12. The -1 can never equal the expected
    // number, which starts at 0.
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 6);
}

TEST(RotationExample, LosesNoFrameAtAFileChange) {
    struct Case {
        std::string type;
        std::string way;
    };
    for (const Case& c : {Case{"asf", ""}, Case{"avi", ""}, Case{"qrf", ""}, Case{"qrf", "restart"}}) {
        // A fresh directory per case: both qrf cases use the same file names, and leftovers would
        // be counted.
        TempDir dir;
        const std::string command = kExample + " " + c.type + " " + dir.path() + " " + c.way + " >" +
                                    dir.file("out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        const std::vector<uint8_t> said = readFileBytes(dir.file("out.txt"));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.type << " " << c.way << ": "
                                                                    << std::string(said.begin(), said.end());
        int next = 0;
        int files = 0;
        for (;; ++files) {
            char name[32];
            std::snprintf(name, sizeof name, "cam-%03d.%s", files, c.type.c_str());
            // With cam-000 to cam-002 present, the loop stops at cam-003 and leaves files at 3.
            if (!fileExists(dir.file(name))) break;
            const std::vector<ReadFrame> frames = readFrames(dir.file(name), c.type);
            ASSERT_FALSE(frames.empty()) << name;
            EXPECT_TRUE(frames.front().keyFrame) << name << " begins with a key frame";
            for (const ReadFrame& frame : frames) {
                EXPECT_EQ(frameNumber(frame.video), next) << c.type << " " << c.way << ", " << name;
                EXPECT_EQ(frame.audioBytes, 320u) << name;
                ++next;
            }
        }
        // Frames missing from the very end cause no mismatch inside the loop; only this total
        // shows them.
        EXPECT_EQ(next, kFrames) << c.type << " " << c.way << ": every frame, once, in order";
        EXPECT_EQ(files, 3) << c.type << " " << c.way;
        EXPECT_NE(std::string(said.begin(), said.end()).find("300 frames sent into 3 files"), std::string::npos);
    }
}

}  // namespace
