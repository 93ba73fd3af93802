// zentap convert between the three containers: from the bundled sample
// recorded into each, every one of the six directions keeps every frame
// (video bytes, audio bytes, key-frame flag, time), and avi -> qrf -> avi
// gives back the very bytes of a recording at the nominal rate.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/recording_input.h"
#include "temp_dir.h"

namespace {

// ZENTAP_SOURCE_DIR must expand to a string literal, because the path is joined to it by the
// compiler as adjacent literals.
const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
const std::string kSampleAudio = ZENTAP_SOURCE_DIR "/samples/sample.wav";

// The shell splits args, so paths placed in it must hold no spaces or shell characters. The result
// is the exit status, or -1 when std::system fails or the shell does not exit normally, so a
// comparison with 0 covers those cases too.
int zentap(const std::string& args) {
    const int status = std::system((std::string(ZENTAP_TOOL_PATH) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Frame {
    std::vector<uint8_t> video, audio;
    uint32_t timestamp;
    bool key;
};

// The checks here are EXPECTs because ASSERT cannot be used in a function that returns a value.
// After a failure the caller still gets the frames read so far, possibly none.
std::vector<Frame> framesOf(const std::string& path) {
    zentap_tool::RecordingInput input;
    std::string problem;
    EXPECT_TRUE(input.open(path, false, problem)) << path << ": " << problem;
    EXPECT_TRUE(input.streams().complete) << path;
    std::vector<Frame> frames;
    zentap_tool::InputFrame f;
    while (input.next(f, problem)) {
        // InputFrame gives pointers and sizes, so the bytes are copied to outlast the next read
        // into f.
        frames.push_back({std::vector<uint8_t>(f.video, f.video + f.videoSize),
                          std::vector<uint8_t>(f.audio, f.audio + f.audioSize), f.timestamp, f.keyFrame});
    }
    // next() returns false both at the end and on an error; only an empty problem tells that the
    // recording was read to its end.
    EXPECT_EQ(problem, "") << path;
    return frames;
}

TEST(ToolConvert, EveryDirectionKeepsEveryFrame) {
    TempDir dir;
    const char* formats[] = {"asf", "avi", "qrf"};
    for (const char* from : formats) {
        const std::string source = dir.file(std::string("sample.") + from);
        ASSERT_EQ(zentap("record " + kSampleVideo + " --audio " + kSampleAudio + " -o " + source), 0) << from;
    }
    // One recording serves as reference for all six directions, so asf -> avi, for example, must
    // also match what was recorded straight into qrf.
    const std::vector<Frame> reference = framesOf(dir.file("sample.qrf"));
    // A fixed count keeps empty recordings from passing as equal.
    ASSERT_EQ(reference.size(), 250u);
    for (const char* from : formats) {
        for (const char* to : formats) {
            // The std::string makes this compare text, not pointers; it drops 3 of the 9 pairs.
            if (std::string(from) == to) continue;
            SCOPED_TRACE(std::string(from) + " -> " + to);
            const std::string out = dir.file(std::string("from-") + from + "." + to);
            ASSERT_EQ(zentap("convert " + dir.file(std::string("sample.") + from) + " " + out), 0);
            const std::vector<Frame> got = framesOf(out);
            // Fatal, since the loop indexes both vectors by the size of got.
            ASSERT_EQ(got.size(), reference.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_TRUE(got[i].video == reference[i].video) << "video of frame " << i;
                EXPECT_TRUE(got[i].audio == reference[i].audio) << "audio of frame " << i;
                EXPECT_EQ(got[i].key, reference[i].key) << "frame " << i;
                EXPECT_EQ(got[i].timestamp, reference[i].timestamp) << "frame " << i;
            }
        }
    }
}

TEST(ToolConvert, AviThroughQrfComesBackByteForByte) {
    TempDir dir;
    const std::string avi = dir.file("sample.avi");
    ASSERT_EQ(zentap("record " + kSampleVideo + " --audio " + kSampleAudio + " -o " + avi), 0);
    ASSERT_EQ(zentap("convert " + avi + " " + dir.file("via.qrf")), 0);
    ASSERT_EQ(zentap("convert " + dir.file("via.qrf") + " " + dir.file("back.avi")), 0);
    const std::vector<uint8_t> original = readFileBytes(avi);
    // Two unreadable or empty files would otherwise compare equal.
    ASSERT_FALSE(original.empty());
    EXPECT_TRUE(readFileBytes(dir.file("back.avi")) == original);
}

}  // namespace
