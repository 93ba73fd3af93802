// zentap export: the frames of a time range out of segments, compared with
// the segments' own frames byte for byte, decoded by GStreamer, across the
// gap between two runs of a journal, and out of a file still being written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/recording_input.h"
#include "shell_command.h"
#include "temp_dir.h"
#include "tool_process.h"

using namespace zentap_tool;

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
const std::string kSampleAudio = ZENTAP_SOURCE_DIR "/samples/sample.wav";

struct Frame {
    std::vector<uint8_t> video;
    std::vector<uint8_t> audio;
    uint32_t timestamp = 0;
    bool key = false;
};

std::vector<Frame> framesOf(const std::string& path, bool acceptCut = false) {
    std::vector<Frame> frames;
    RecordingInput input;
    std::string problem;
    EXPECT_TRUE(input.open(path, acceptCut, problem)) << path << ": " << problem;
    InputFrame frame;
    while (input.next(frame, problem)) {
        Frame copy;
        copy.video.assign(frame.video, frame.video + frame.videoSize);
        copy.audio.assign(frame.audio, frame.audio + frame.audioSize);
        copy.timestamp = frame.timestamp;
        copy.key = frame.keyFrame;
        frames.push_back(copy);
    }
    EXPECT_TRUE(problem.empty()) << path << ": " << problem;
    return frames;
}

std::string repeated(const TempDir& dir, const std::string& name, int times) {
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    std::vector<uint8_t> stream;
    for (int i = 0; i < times; ++i) stream.insert(stream.end(), sample.begin(), sample.end());
    const std::string path = dir.file(name);
    EXPECT_TRUE(writeFileBytes(path, stream));
    return path;
}

ToolOutcome runTool(const TempDir& dir, const std::vector<std::string>& args) { return ToolProcess(dir, args).wait(); }

// The pictures GStreamer decodes from an asf or avi file, or from the video
// of a qrf file (GStreamer has no qrf demuxer: its frames' video, one after
// the other, is the elementary stream); -1 when it fails.
long decodedPictures(const std::string& file) {
    const std::string type = file.substr(file.size() - 3);
    std::string source = "filesrc location=" + file + " ! " + (type == "asf" ? "asfdemux" : "avidemux");
    if (type == "qrf") {
        std::vector<uint8_t> stream;
        for (const Frame& frame : framesOf(file)) stream.insert(stream.end(), frame.video.begin(), frame.video.end());
        if (!writeFileBytes(file + ".h264", stream)) return -1;
        source = "filesrc location=" + file + ".h264";
    }
    const std::string text = Shell_output("timeout 60 gst-launch-1.0 -q " + source +
                                          " ! h264parse ! openh264dec ! checksumsink 2>&1; echo status=$?");
    if (text.find("status=0") == std::string::npos) return -1;
    long pictures = 0;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) ++pictures;
    return pictures - 1;  // the status line
}

// The expected frames of the range: frames `first` to `end` of the
// segments one after the other, at 25 fps (each segment's times, as its
// reader gives them, begin at its own first frame).
void expectRange(const std::vector<Frame>& exported, const std::vector<Frame>& source, uint32_t first,
                 uint32_t end, const std::string& label) {
    ASSERT_EQ(exported.size(), end - first) << label;
    for (size_t k = 0; k < exported.size(); ++k) {
        const Frame& want = source[first + k];
        EXPECT_EQ(exported[k].video, want.video) << label << " frame " << k;
        EXPECT_EQ(exported[k].audio, want.audio) << label << " frame " << k;
        EXPECT_EQ(exported[k].key, want.key) << label << " frame " << k;
        EXPECT_EQ(exported[k].timestamp, 40 * k) << label << " frame " << k;
    }
}

}  // namespace

// 30 s in 5-s avi segments; 7.5 s to 18 s begins at the key frame at 7 s
// (frame 175) and ends with the frame at 17.96 s (449), over three segments.
TEST(ToolExport, ARangeOverThreeSegmentsIsTheirFramesInEveryType) {
    TempDir dir;
    const std::string input = repeated(dir, "in.h264", 3);
    std::vector<std::string> segments;
    for (const std::string from : {"qrf", "avi", "asf"}) {
        ToolOutcome recorded = runTool(dir, {"record", input, "--audio", kSampleAudio, "-o",
                                             dir.file("s-%02d." + from), "--segment-time", "5", "-q"});
        ASSERT_EQ(recorded.status, 0) << recorded.err;
        segments.clear();
        std::vector<Frame> source;
        for (int k = 0; k < 6; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "s-%02d.", k);
            segments.push_back(dir.file(name + from));
            const std::vector<Frame> frames = framesOf(segments.back());
            source.insert(source.end(), frames.begin(), frames.end());
        }
        ASSERT_EQ(source.size(), 750u);
        ASSERT_TRUE(source[175].key);
        for (const char* type : {"avi", "asf", "qrf"}) {
            const std::string label = from + " to " + type;
            const std::string out = dir.file(from + "-range." + type);
            std::vector<std::string> args = {"export"};
            args.insert(args.end(), segments.begin(), segments.end());
            args.insert(args.end(), {"--from", "7.5", "--to", "18", "-o", out});
            ToolOutcome outcome = runTool(dir, args);
            ASSERT_EQ(outcome.status, 0) << label << ": " << outcome.err;
            EXPECT_EQ(outcome.out, out + ": " + type + ", 275 frames (11 key frames) from 7 s to 17.96 s\n") << label;
            expectRange(framesOf(out), source, 175, 450, label);
            if (Shell_haveCommand("gst-launch-1.0")) {
                EXPECT_EQ(decodedPictures(out), 275) << label;
            }
        }
    }
    // A range before the first key frame or past the end.
    ToolOutcome past = runTool(dir, {"export", segments[0], "--from", "40", "--to", "50", "-o", dir.file("x.avi")});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("no frame in the range; nothing exported"), std::string::npos) << past.err;
    EXPECT_FALSE(fileExists(dir.file("x.avi")));
    ToolOutcome backwards = runTool(dir, {"export", segments[0], "--from", "4", "--to", "2", "-o", dir.file("x.avi")});
    EXPECT_EQ(backwards.status, 1);
    ToolOutcome noJournal =
        runTool(dir, {"export", segments[0], "--from", "2027-03-28T00:00:00Z", "--to", "5", "-o", dir.file("x.avi")});
    EXPECT_EQ(noJournal.status, 1);
    EXPECT_NE(noJournal.err.find("times of day need the segments' journal"), std::string::npos) << noJournal.err;
}

// Two runs of one pattern 30 s apart: through the journal, times of day
// select across both and the gap stays a gap.
TEST(ToolExport, TheJournalGivesTimesOfDayAndKeepsTheGapBetweenRuns) {
    TempDir dir;
    const std::string input = repeated(dir, "in.h264", 1);
    const std::string pattern = dir.file("c-%H%M%S.asf");
    for (const char* start : {"2027-03-28T10:00:00Z", "2027-03-28T10:00:40Z"}) {
        ToolOutcome outcome = runTool(dir, {"record", input, "-o", pattern, "--segment-time", "5", "--keep-time",
                                           "720h", "--start-time", start, "-q"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
    }
    const std::string out = dir.file("range.avi");
    ToolOutcome outcome = runTool(dir, {"export", "--journal", dir.file(".c-%H%M%S.asf.journal"), "--from",
                                       "2027-03-28T10:00:03.5Z", "--to", "2027-03-28T10:00:45Z", "-o", out});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              out + ": avi, 300 frames (12 key frames) from 2027-03-28T10:00:03Z to 2027-03-28T10:00:44.960Z\n");
    const std::vector<Frame> frames = framesOf(out);
    ASSERT_EQ(frames.size(), 300u);
    // 3 s to 9.96 s of the first run, then 40 s to 44.96 s.
    EXPECT_EQ(frames[174].timestamp, 6960u);
    EXPECT_EQ(frames[175].timestamp, 37000u);
    EXPECT_TRUE(frames[175].key);
    EXPECT_EQ(frames.back().timestamp, 41960u);
    const std::vector<Frame> second = framesOf(dir.file("c-100040.asf"));
    EXPECT_EQ(frames[175].video, second[0].video);
    if (Shell_haveCommand("gst-launch-1.0")) {
        EXPECT_EQ(decodedPictures(out), 300);
    }
    // The journal is an input too: an export over it is refused and leaves it.
    const std::string journal = dir.file(".c-%H%M%S.asf.journal");
    const std::vector<uint8_t> before = readFileBytes(journal);
    ToolOutcome over = runTool(dir, {"export", "--journal", journal, "--from", "0", "--to", "5", "--format", "avi",
                                     "--force", "-o", journal});
    EXPECT_EQ(over.status, 1) << over.err;
    EXPECT_NE(over.err.find("is the journal; choose another output"), std::string::npos) << over.err;
    EXPECT_EQ(readFileBytes(journal), before);
}

// A segment still being written, of each type, exports up to its last whole
// frame into each type while the recording goes on; a qrf file is read as
// its recovery would complete it.
TEST(ToolExport, FromAFileStillBeingWritten) {
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    for (const std::string from : {"avi", "asf", "qrf"}) {
        TempDir dir;
        const std::string fifo = dir.file("in.h264");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        TempDir childDir;
        ToolProcess recorder(childDir, {"record", fifo, "-o", dir.file("grow." + from), "-q"});
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        // Enough that the tool's sink has put a good part on disk.
        for (int i = 0; i < 24; ++i) {
            for (size_t done = 0; done < sample.size();) {
                const ssize_t wrote = ::write(writer, sample.data() + done, sample.size() - done);
                ASSERT_GT(wrote, 0);
                done += size_t(wrote);
            }
        }
        const std::string partial = dir.file("grow." + from + ".partial");
        struct stat info {};
        for (int i = 0; i < 500 && (::stat(partial.c_str(), &info) != 0 || info.st_size < 400000); ++i) {
            ::usleep(20000);
        }
        ASSERT_GE(info.st_size, 400000) << from;
        const std::vector<std::string> types = {"avi", "asf", "qrf"};
        for (const std::string& type : types) {
            ToolOutcome outcome =
                runTool(dir, {"export", partial, "--from", "1", "--to", "4", "-o", dir.file("range." + type)});
            ASSERT_EQ(outcome.status, 0) << from << " to " << type << ": " << outcome.err;
        }
        // Still being written: the recording has not ended.
        EXPECT_TRUE(fileExists(partial)) << from;
        EXPECT_FALSE(fileExists(dir.file("grow." + from))) << from;
        ::close(writer);
        ASSERT_EQ(recorder.wait().status, 0) << from;
        // The exports hold the frames of the finished recording.
        const std::vector<Frame> written = framesOf(dir.file("grow." + from));
        ASSERT_EQ(written.size(), 24u * 250) << from;
        for (const std::string& type : types) {
            const std::string label = "growing " + from + " to " + type;
            expectRange(framesOf(dir.file("range." + type)), written, 25, 100, label);
            if (Shell_haveCommand("gst-launch-1.0")) {
                EXPECT_EQ(decodedPictures(dir.file("range." + type)), 75) << label;
            }
        }
    }
}

// The journal lists a segment once it is finished: the segment in progress,
// given beside it, follows its last one, and a range of times of day runs
// from the last finished segment into the growing one.
TEST(ToolExport, TheJournalAndTheSegmentInProgress) {
    TempDir dir;
    const std::string fifo = dir.file("in.h264");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TempDir childDir;
    const std::string pattern = dir.file("g-%i.avi");
    ToolProcess recorder(childDir, {"record", fifo, "-o", pattern, "--segment-time", "5", "--max-files", "100",
                                    "--start-time", "2027-03-28T10:00:00Z", "-q"});
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    for (int i = 0; i < 2; ++i) {
        for (size_t done = 0; done < sample.size();) {
            const ssize_t wrote = ::write(writer, sample.data() + done, sample.size() - done);
            ASSERT_GT(wrote, 0);
            done += size_t(wrote);
        }
    }
    // 20 s written: segments 0 to 2 finished, segment 3 (15 s on) growing
    // until its last frame, which waits for the next start code.
    const std::string partial = dir.file("g-3.avi.partial");
    size_t onDisk = 0;
    for (int i = 0; i < 500 && onDisk < 100; ++i) {
        ::usleep(20000);
        RecordingInput input;
        std::string problem;
        if (!input.open(partial, true, problem)) continue;
        InputFrame frame;
        for (onDisk = 0; input.next(frame, problem);) ++onDisk;
    }
    ASSERT_GE(onDisk, 100u);
    const std::string out = dir.file("range.asf");
    ToolOutcome outcome = runTool(dir, {"export", "--journal", dir.file(".g-%i.avi.journal"), partial, "--from",
                                       "2027-03-28T10:00:13.5Z", "--to", "2027-03-28T10:00:18Z", "-o", out});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, out + ": asf, 125 frames (5 key frames) from 2027-03-28T10:00:13Z to "
                                 "2027-03-28T10:00:17.960Z\n");
    EXPECT_TRUE(fileExists(partial));
    ::close(writer);
    ASSERT_EQ(recorder.wait().status, 0);
    // 13 s to 15 s of segment 2, then 15 s to 18 s of segment 3.
    std::vector<Frame> source = framesOf(dir.file("g-2.avi"));
    const std::vector<Frame> last = framesOf(dir.file("g-3.avi"));
    source.insert(source.end(), last.begin(), last.end());
    expectRange(framesOf(out), source, 75, 200, "journal and growing");
    if (Shell_haveCommand("gst-launch-1.0")) {
        EXPECT_EQ(decodedPictures(out), 125);
    }
}
