// Event recording: the ring of the last pre-roll, then the tool end to end:
// 60 s of input with triggers at 10 s and 40 s (given with their times, so
// the input runs faster than real time), and a short live recording that
// SIGUSR1 and a trigger FIFO set off as it runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/event_ring.h"
#include "cli/recording_input.h"
#include "shell_command.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "zentap.h"

using namespace zentap_tool;

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";

struct Frame {
    std::vector<uint8_t> video;
    bool key = false;
};

std::vector<Frame> framesOf(const std::string& path) {
    std::vector<Frame> frames;
    RecordingInput input;
    std::string problem;
    EXPECT_TRUE(input.open(path, false, problem)) << path << ": " << problem;
    InputFrame frame;
    while (input.next(frame, problem)) frames.push_back(Frame{{frame.video, frame.video + frame.videoSize}, frame.keyFrame});
    return frames;
}

// The pictures GStreamer decodes from an asf or avi file; -1 when it fails.
long decodedPictures(const std::string& file) {
    const std::string demux = file.substr(file.size() - 3) == "asf" ? "asfdemux" : "avidemux";
    const std::string text = Shell_output("timeout 60 gst-launch-1.0 -q filesrc location=" + file + " ! " + demux +
                                          " ! h264parse ! openh264dec ! checksumsink 2>&1; echo status=$?");
    if (text.find("status=0") == std::string::npos) return -1;
    long lines = 0;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) ++lines;
    return lines - 1;
}

}  // namespace

// The ring always begins at the last key frame at or before the newest
// frame's time minus the pre-roll, and keeps nothing older.
TEST(EventRing, BeginsAtTheKeyFrameBeforeThePreRoll) {
    EventRing ring(1000);
    std::vector<uint8_t> block(FRAME_HEADER_SIZE + 100 + 8);
    size_t most = 0;
    for (uint32_t k = 0; k < 400; ++k) {
        const uint32_t t = k * 40;
        const bool key = k % 12 == 0;  // a key frame every 480 ms
        block[FRAME_HEADER_SIZE] = static_cast<uint8_t>(k);
        ring.push(block.data(), 100, 8, t, key);
        ASSERT_GT(ring.size(), 0u);
        const RingFrame& first = ring.frame(0);
        ASSERT_TRUE(first.keyFrame) << k;
        const uint32_t keepFrom = t >= 1000 ? t - 1000 : 0;
        EXPECT_LE(first.timestamp, keepFrom) << k;
        // No later key frame is also at or before keepFrom.
        for (size_t i = 1; i < ring.size(); ++i) {
            if (ring.frame(i).keyFrame) {
                EXPECT_GT(ring.frame(i).timestamp, keepFrom) << k;
            }
        }
        // The bytes are the frame's own.
        EXPECT_EQ(ring.block(ring.size() - 1)[FRAME_HEADER_SIZE], static_cast<uint8_t>(k));
        EXPECT_EQ(ring.block(0)[FRAME_HEADER_SIZE], static_cast<uint8_t>(first.timestamp / 40));
        most = std::max(most, ring.size());
    }
    // 1 s of pre-roll and at most one group of pictures: 25 + 12 frames.
    EXPECT_LE(most, 37u);
    EXPECT_EQ(ring.bytesKept(), ring.size() * block.size());
    // The event's start: the last key frame at or before the time asked,
    // else the first one kept.
    const uint32_t newest = ring.frame(ring.size() - 1).timestamp;
    const size_t start = ring.startFor(newest - 500);
    ASSERT_LT(start, ring.size());
    EXPECT_TRUE(ring.frame(start).keyFrame);
    EXPECT_LE(ring.frame(start).timestamp, newest - 500);
    EXPECT_EQ(ring.startFor(0), 0u);
}

// 60 s, a key frame every second; triggers at 10 s and 40 s with 5 s of pre-
// and post-roll make two files of 5-15 s and 35-45 s, event-only and beside
// a continuous recording; triggers at 10 s and 13 s make one of 5-18 s.
TEST(ToolEvents, TwoTriggersMakeTwoFilesFromTheKeyFrameBeforeThePreRoll) {
    TempDir dir;
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    std::vector<uint8_t> stream;
    for (int i = 0; i < 6; ++i) stream.insert(stream.end(), sample.begin(), sample.end());
    const std::string input = dir.file("in.h264");
    ASSERT_TRUE(writeFileBytes(input, stream));
    const std::string trigger = dir.file("trigger.txt");
    ASSERT_TRUE(writeFileBytes(trigger, std::vector<uint8_t>({})));
    const std::string lines = "event 2027-03-28T00:00:10Z\nnonsense\nevent 2027-03-28T00:00:40Z\n";
    ASSERT_TRUE(writeFileBytes(trigger, std::vector<uint8_t>(lines.begin(), lines.end())));
    const std::vector<std::string> common = {"--pre-roll", "5", "--post-roll", "5", "--trigger", trigger,
                                             "--start-time", "2027-03-28T00:00:00Z"};

    ToolOutcome alone = [&] {
        std::vector<std::string> args = {"record", input, "-o", dir.file("ev-%H%M%S.avi")};
        args.insert(args.end(), common.begin(), common.end());
        return ToolProcess(dir, args).wait();
    }();
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, dir.file("ev-000005.avi") + ": event, avi, 251 frames from 2027-03-28T00:00:05Z to "
                                                     "2027-03-28T00:00:15Z\n" +
                             dir.file("ev-000035.avi") + ": event, avi, 251 frames from 2027-03-28T00:00:35Z to "
                                                         "2027-03-28T00:00:45Z\n"
                                                         "2 events from 1500 frames, 320x240 H.264 at 25 fps\n");
    EXPECT_NE(alone.err.find("trigger line nonsense left out"), std::string::npos) << alone.err;

    ToolOutcome beside = [&] {
        std::vector<std::string> args = {"record", input, "-o", dir.file("c-%i.asf"), "--segment-time", "20",
                                         "--events", dir.file("e-%H%M%S.asf")};
        args.insert(args.end(), common.begin(), common.end());
        return ToolProcess(dir, args).wait();
    }();
    ASSERT_EQ(beside.status, 0) << beside.err;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(framesOf(dir.file("c-" + std::to_string(k) + ".asf")).size(), 500u);

    // The source's frames, as the continuous recording holds them.
    std::vector<Frame> source;
    for (int k = 0; k < 3; ++k) {
        const std::vector<Frame> part = framesOf(dir.file("c-" + std::to_string(k) + ".asf"));
        source.insert(source.end(), part.begin(), part.end());
    }
    ASSERT_EQ(source.size(), 1500u);
    struct Event {
        std::string file;
        size_t first;  // the source frame it begins with
    };
    for (const Event& event : {Event{"ev-000005.avi", 125}, Event{"ev-000035.avi", 875}, Event{"e-000005.asf", 125},
                               Event{"e-000035.asf", 875}}) {
        const std::vector<Frame> frames = framesOf(dir.file(event.file));
        ASSERT_EQ(frames.size(), 251u) << event.file;
        EXPECT_TRUE(frames[0].key) << event.file;
        for (size_t k = 0; k < frames.size(); ++k) {
            ASSERT_EQ(frames[k].video, source[event.first + k].video) << event.file << " frame " << k;
        }
        if (Shell_haveCommand("gst-launch-1.0")) {
            EXPECT_EQ(decodedPictures(dir.file(event.file)), 251) << event.file;
        }
    }

    // A second trigger within the post-roll extends the event.
    const std::string closer = "event 2027-03-28T00:00:10Z\nevent 2027-03-28T00:00:13Z\n";
    ASSERT_TRUE(writeFileBytes(trigger, std::vector<uint8_t>(closer.begin(), closer.end())));
    std::vector<std::string> args = {"record", input, "-o", dir.file("x-%H%M%S.avi")};
    args.insert(args.end(), common.begin(), common.end());
    ToolOutcome extended = ToolProcess(dir, args).wait();
    ASSERT_EQ(extended.status, 0) << extended.err;
    EXPECT_EQ(framesOf(dir.file("x-000005.avi")).size(), 13u * 25 + 1);
    EXPECT_FALSE(fileExists(dir.file("x-000008.avi")));
}

// Live, at the camera's pace: SIGUSR1 at about 3 s and a line "event" on the
// trigger FIFO at about 6 s, 2 s of pre-roll and 1 s of post-roll.
TEST(ToolEvents, LiveTriggersFromASignalAndAFifo) {
    TempDir dir;
    const std::string input = dir.file("in.h264");
    const std::string trigger = dir.file("trigger");
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(trigger.c_str(), 0600), 0);
    TempDir childDir;
    ToolProcess recorder(childDir, {"record", input, "--live", "-o", dir.file("live-%05i-%s.avi"), "--pre-roll", "2",
                                    "--post-roll", "1", "--trigger", trigger});
    const int writer = ::open(input.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // The sample's frames, 25 a second, for 8.5 s.
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    std::vector<size_t> starts;  // each frame begins with an access unit delimiter
    for (size_t i = 0; i + 4 < sample.size(); ++i) {
        if (sample[i] == 0 && sample[i + 1] == 0 && sample[i + 2] == 1 && (sample[i + 3] & 0x1F) == 9) {
            starts.push_back(i > 0 && sample[i - 1] == 0 ? i - 1 : i);
        }
    }
    starts.push_back(sample.size());
    ASSERT_GE(starts.size(), 213u);
    const auto begin = std::chrono::steady_clock::now();
    int triggerWriter = -1;
    for (size_t k = 0; k + 1 < starts.size() && k < 213; ++k) {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(40 * k));
        const size_t length = starts[k + 1] - starts[k];
        ASSERT_EQ(::write(writer, sample.data() + starts[k], length), ssize_t(length));
        if (k == 75) recorder.signal(SIGUSR1);
        if (k == 150) {
            triggerWriter = ::open(trigger.c_str(), O_WRONLY | O_NONBLOCK);
            ASSERT_GE(triggerWriter, 0);
            ASSERT_EQ(::write(triggerWriter, "event\n", 6), 6);
        }
    }
    ::close(writer);
    if (triggerWriter >= 0) ::close(triggerWriter);
    ToolOutcome outcome = recorder.wait();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("2 events from"), std::string::npos) << outcome.out;
    std::vector<std::string> files;
    for (size_t at = 0; (at = outcome.out.find(": event, avi, ", at)) != std::string::npos; ++at) {
        const size_t line = outcome.out.rfind('\n', at);
        files.push_back(outcome.out.substr(line == std::string::npos ? 0 : line + 1,
                                           at - (line == std::string::npos ? 0 : line + 1)));
    }
    ASSERT_EQ(files.size(), 2u) << outcome.out;
    EXPECT_NE(files[0].find("live-00000-"), std::string::npos);
    EXPECT_NE(files[1].find("live-00001-"), std::string::npos);
    for (const std::string& file : files) {
        const std::vector<Frame> frames = framesOf(file);
        EXPECT_TRUE(!frames.empty() && frames[0].key) << file;
        // 2 s before the trigger from a key frame (up to 1 s more) and 1 s
        // after: 75 to 100 frames, the pace of a loaded machine allowed for.
        EXPECT_GE(frames.size(), 70u) << file;
        EXPECT_LE(frames.size(), 110u) << file;
        if (Shell_haveCommand("gst-launch-1.0")) {
            EXPECT_EQ(decodedPictures(file), long(frames.size())) << file;
        }
    }
}

// An event file that meets a full disk fails alone: the continuous
// recording beside it comes out whole, the event's partial file stays for
// repair, and the command says so with exit status 1.
TEST(ToolEvents, AFullDiskFailsTheEventNotTheRecording) {
    TempDir dir;
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    std::vector<uint8_t> stream;
    for (int i = 0; i < 6; ++i) stream.insert(stream.end(), sample.begin(), sample.end());
    const std::string input = dir.file("in.h264");
    ASSERT_TRUE(writeFileBytes(input, stream));
    const std::string trigger = dir.file("trigger.txt");
    const std::string lines = "event 2027-03-28T00:00:10Z\n";
    ASSERT_TRUE(writeFileBytes(trigger, std::vector<uint8_t>(lines.begin(), lines.end())));
    const std::string mount = dir.file("disk");
    ::mkdir(mount.c_str(), 0755);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=48k") != 0) {
        GTEST_SKIP() << "no tmpfs could be mounted (" << std::strerror(errno) << "); run as root";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount};
    ToolOutcome outcome = ToolProcess(dir, {"record", input, "-o", dir.file("c-%i.avi"), "--segment-time", "20",
                                            "--events", mount + "/e-%H%M%S.avi", "--pre-roll", "5", "--post-roll",
                                            "5", "--trigger", trigger, "--start-time", "2027-03-28T00:00:00Z"})
                              .wait();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("zentap: warning: event " + mount + "/e-000005.avi: "), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("what reached the disk is kept in " + mount + "/e-000005.avi.partial"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("zentap: event recording: 1 event files failed"), std::string::npos) << outcome.err;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(framesOf(dir.file("c-" + std::to_string(k) + ".avi")).size(), 500u);
    EXPECT_TRUE(fileExists(mount + "/e-000005.avi.partial"));
}
