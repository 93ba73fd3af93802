// Event recording live, at the camera's pace: 60 s of input with SIGUSR1 at
// 10 s and 40 s, 5 s of pre-roll and 5 s of post-roll. Two files, each
// beginning at the key frame at or before its trigger - 5 s, ending 5 s
// after it, decoded wholly by GStreamer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cli/recording_input.h"
#include "cli/segment_names.h"
#include "shell_command.h"
#include "temp_dir.h"
#include "tool_process.h"

using namespace zentap_tool;

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";

long decodedPictures(const std::string& file) {
    const std::string text = Shell_output("timeout 60 gst-launch-1.0 -q filesrc location=" + file +
                                          " ! avidemux ! h264parse ! openh264dec ! checksumsink 2>&1; echo status=$?");
    if (text.find("status=0") == std::string::npos) return -1;
    long lines = 0;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) ++lines;
    return lines - 1;
}

}  // namespace

TEST(ToolEventsLive, SixtySecondsWithTriggersAtTenAndForty) {
    TempDir dir;
    const std::string input = dir.file("in.h264");
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    TempDir childDir;
    ToolProcess recorder(childDir, {"record", input, "--live", "-o", dir.file("ev-%Y%m%d-%H%M%S.avi"), "--pre-roll",
                                    "5", "--post-roll", "5"});
    const int writer = ::open(input.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // The sample's frames (each begins with an access unit delimiter), six
    // times over, 25 a second.
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < sample.size(); ++i) {
        if (sample[i] == 0 && sample[i + 1] == 0 && sample[i + 2] == 1 && (sample[i + 3] & 0x1F) == 9) {
            starts.push_back(i > 0 && sample[i - 1] == 0 ? i - 1 : i);
        }
    }
    starts.push_back(sample.size());
    ASSERT_EQ(starts.size(), 251u);
    const auto begin = std::chrono::steady_clock::now();
    std::vector<int64_t> triggers;  // wall-clock UTC ms of each SIGUSR1
    for (size_t k = 0; k < 1500; ++k) {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(40 * k));
        const size_t f = k % 250;
        const size_t length = starts[f + 1] - starts[f];
        ASSERT_EQ(::write(writer, sample.data() + starts[f], length), ssize_t(length));
        if (k == 250 || k == 1000) {
            recorder.signal(SIGUSR1);
            triggers.push_back(Clock_wallMs());
        }
    }
    ::close(writer);
    ToolOutcome outcome = recorder.wait();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // "NAME: event, avi, N frames from FIRST to LAST" for each event.
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = outcome.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(outcome.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 3u) << outcome.out;
    EXPECT_EQ(lines[2].rfind("2 events from", 0), 0u) << outcome.out;
    for (size_t e = 0; e < 2; ++e) {
        const std::string& line = lines[e];
        const size_t name = line.find(": event, avi, ");
        const size_t from = line.find(" frames from ");
        const size_t to = line.find(" to ", from + 1);
        ASSERT_TRUE(name != std::string::npos && from != std::string::npos && to != std::string::npos) << line;
        const std::string file = line.substr(0, name);
        int64_t first = 0, last = 0;
        std::string problem;
        ASSERT_TRUE(Time_parseIso(line.substr(from + 13, to - from - 13), first, problem)) << line;
        ASSERT_TRUE(Time_parseIso(line.substr(to + 4), last, problem)) << line;
        // The key frame at or before trigger - 5 s (one a second), and the
        // last frame 5 s after the trigger; the signal's delivery and the
        // pipe's pace allowed for.
        EXPECT_LE(first, triggers[e] - 5000 + 300) << line;
        EXPECT_GT(first, triggers[e] - 6000 - 300) << line;
        EXPECT_GE(last, triggers[e] + 5000 - 300) << line;
        EXPECT_LE(last, triggers[e] + 5000 + 300) << line;
        RecordingInput recording;
        ASSERT_TRUE(recording.open(file, false, problem)) << file << ": " << problem;
        InputFrame frame;
        ASSERT_TRUE(recording.next(frame, problem));
        EXPECT_TRUE(frame.keyFrame) << file;
        const uint32_t frames = recording.streams().frames;
        EXPECT_GE(frames, 245u) << file;
        EXPECT_LE(frames, 285u) << file;
        if (Shell_haveCommand("gst-launch-1.0")) {
            EXPECT_EQ(decodedPictures(file), long(frames)) << file;
        }
    }
}
