// zentap record from pipes, FIFOs and standard input, with the frame rate
// from the stream, and with limits on duration and size.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "es_builder.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "zentap/qrf_reader.hpp"

using namespace es_builder;

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
const std::string kSampleAudio = ZENTAP_SOURCE_DIR "/samples/sample.wav";
const std::string kTool = ZENTAP_TOOL_PATH;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line in which "zentap" stands for the tool.
ToolRun shell(const TempDir& dir, std::string line) {
    for (size_t at = 0; (at = line.find("zentap ", at)) != std::string::npos; at += kTool.size()) {
        line.replace(at, 6, kTool);
    }
    const std::string out = dir.file("stdout.txt");
    const std::string err = dir.file("stderr.txt");
    const int raw = std::system(("(" + line + ") >" + out + " 2>" + err).c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::vector<uint8_t> o = readFileBytes(out), e = readFileBytes(err);
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    return run;
}

std::vector<uint8_t> wavData(const std::vector<uint8_t>& wav) { return {wav.begin() + 44, wav.end()}; }

// The bundled WAV file as a streaming writer leaves it: sizes 0xFFFFFFFF.
std::vector<uint8_t> streamingWav() {
    std::vector<uint8_t> wav = readFileBytes(kSampleAudio);
    std::memset(wav.data() + 4, 0xFF, 4);
    std::memset(wav.data() + 40, 0xFF, 4);
    return wav;
}

// The same bytes from standard input, a FIFO or a file give the same file.
TEST(ToolStreamInput, StandardInputAndFifosGiveTheFileThatTheSameBytesFromAFileGive) {
    TempDir dir;
    const std::string d = dir.path();
    ASSERT_TRUE(writeFileBytes(d + "/stream.wav", streamingWav()));
    ASSERT_EQ(shell(dir, "zentap record " + kSampleVideo + " --audio " + kSampleAudio + " -o " + d + "/file.avi").status,
              0);
    const std::vector<uint8_t> expected = readFileBytes(d + "/file.avi");
    ASSERT_FALSE(expected.empty());

    ASSERT_EQ(::mkfifo((d + "/video.fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((d + "/audio.fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string line;
        std::string summaryName;
    };
    const std::vector<Case> cases = {
        {"video from standard input", "cat " + kSampleVideo + " | zentap record - --audio " + kSampleAudio + " -o " +
                                          d + "/stdin.avi",
         d + "/stdin.avi"},
        {"audio from standard input, a streaming WAV file",
         "cat " + d + "/stream.wav | zentap record " + kSampleVideo + " --audio - -o " + d + "/stdin-audio.avi",
         d + "/stdin-audio.avi"},
        {"both from FIFOs", "cat " + kSampleVideo + " >" + d + "/video.fifo & cat " + kSampleAudio + " >" + d +
                                "/audio.fifo & zentap record " + d + "/video.fifo --audio " + d + "/audio.fifo -o " +
                                d + "/fifo.avi; wait",
         d + "/fifo.avi"},
    };
    for (const Case& c : cases) {
        const ToolRun run = shell(dir, c.line);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, c.summaryName + ": avi, 250 frames (10 key frames), 320x240 H.264 at 25 fps, 80000 bytes "
                                           "of A-law audio\n")
            << c.name;
        EXPECT_TRUE(readFileBytes(c.summaryName) == expected) << c.name;
    }
}

// Opens a FIFO for writing once its reader has it open, giving up after
// `seconds`: -1 then, so that a reader that never opens it fails the test
// instead of hanging it.
int openWriterWithin(const std::string& fifo, double seconds) {
    int descriptor = -1;
    waitFor([&] { return (descriptor = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, seconds);
    if (descriptor >= 0) ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

// A writer that opens both FIFOs before it writes to either, in either
// order: the tool opens every input before it reads any.
TEST(ToolStreamInput, AWriterThatOpensBothFifosBeforeWritingIsNotKeptWaiting) {
    ::signal(SIGPIPE, SIG_IGN);  // a tool that fails closes the FIFOs under the writers
    TempDir dir;
    ASSERT_EQ(shell(dir, "zentap record " + kSampleVideo + " --audio " + kSampleAudio + " -o " + dir.file("file.avi"))
                  .status,
              0);
    const std::vector<uint8_t> expected = readFileBytes(dir.file("file.avi"));
    const std::vector<uint8_t> video = readFileBytes(kSampleVideo);
    const std::vector<uint8_t> audio = readFileBytes(kSampleAudio);
    for (bool videoFirst : {true, false}) {
        const std::string name = videoFirst ? "video first" : "audio first";
        const std::string videoFifo = dir.file(name + ".h264"), audioFifo = dir.file(name + ".wav");
        ASSERT_EQ(::mkfifo(videoFifo.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(audioFifo.c_str(), 0600), 0);
        const std::string output = dir.file(videoFirst ? "video-first.avi" : "audio-first.avi");
        ToolProcess tool(dir, {"record", videoFifo, "--audio", audioFifo, "-o", output});
        const int first = openWriterWithin(videoFirst ? videoFifo : audioFifo, 10);
        const int second = first >= 0 ? openWriterWithin(videoFirst ? audioFifo : videoFifo, 10) : -1;
        ASSERT_GE(first, 0) << name;
        ASSERT_GE(second, 0) << name << ": the tool reads one input before it has opened the other";
        const int videoEnd = videoFirst ? first : second, audioEnd = videoFirst ? second : first;
        // Both opened: each is written on a thread of its own, to its end.
        auto feed = [](int descriptor, const std::vector<uint8_t>& bytes) {
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t wrote = ::write(descriptor, bytes.data() + done, bytes.size() - done);
                if (wrote <= 0) break;
                done += static_cast<size_t>(wrote);
            }
            ::close(descriptor);
        };
        std::thread videoWriter(feed, videoEnd, std::cref(video));
        std::thread audioWriter(feed, audioEnd, std::cref(audio));
        const bool ended = waitFor([&] { return tool.ended(); }, 20);
        if (!ended) tool.signal(SIGKILL);  // the writers' pipes break and they end
        videoWriter.join();
        audioWriter.join();
        ASSERT_TRUE(ended) << name;
        const ToolOutcome outcome = tool.wait();
        EXPECT_EQ(outcome.status, 0) << name << ": " << outcome.err;
        EXPECT_TRUE(readFileBytes(output) == expected) << name;
    }
}

struct Recorded {
    std::vector<uint32_t> timestamps;
    std::vector<uint8_t> audio;
};

Recorded readQrf(const std::string& path) {
    Recorded recorded;
    zentap::qrf::Reader reader;
    EXPECT_TRUE(reader.open(path).ok()) << path;
    zentap::qrf::Frame frame;
    while (reader.next(frame)) {
        recorded.timestamps.push_back(frame.header.timestamp);
        recorded.audio.insert(recorded.audio.end(), frame.audio.data, frame.audio.data + frame.audio.size);
    }
    return recorded;
}

// --duration and --max-size end the recording; the frames recorded are the
// first ones of the stream, with their audio.
TEST(ToolStreamInput, DurationAndSizeLimitsEndTheRecording) {
    TempDir dir;
    const std::string d = dir.path();
    const std::vector<uint8_t> audio = wavData(readFileBytes(kSampleAudio));
    const ToolRun four = shell(dir, "zentap record " + kSampleVideo + " --audio - --duration 4 -o " + d +
                                        "/four.qrf < " + kSampleAudio);
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(four.out, d + "/four.qrf: qrf, 100 frames (4 key frames), 320x240 H.264 at 25 fps, 32000 bytes of "
                            "A-law audio; ended at the --duration limit\n");
    const Recorded recorded = readQrf(d + "/four.qrf");
    ASSERT_EQ(recorded.timestamps.size(), 100u);
    EXPECT_EQ(recorded.timestamps.back(), 3960u);
    EXPECT_TRUE(recorded.audio == std::vector<uint8_t>(audio.begin(), audio.begin() + 32000));

    const ToolRun half = shell(dir, "zentap record " + kSampleVideo + " --duration 0.5m -o " + d + "/half.qrf");
    EXPECT_EQ(half.out, d + "/half.qrf: qrf, 250 frames (10 key frames), 320x240 H.264 at 25 fps\n")
        << "a limit beyond the stream's end changes nothing";

    for (const char* type : {"qrf", "avi", "asf"}) {
        const std::string path = d + "/small." + type;
        const ToolRun small = shell(dir, "zentap record " + kSampleVideo + " --max-size 30K -o " + path);
        ASSERT_EQ(small.status, 0) << small.err;
        EXPECT_NE(small.out.find("; ended at the --max-size limit"), std::string::npos) << small.out;
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The frames stop short of the limit; the index at the end comes on top.
        EXPECT_LE(info.st_size, 30 * 1024 + 16 * 1024) << type;
        EXPECT_GE(info.st_size, 20 * 1024) << type;
    }
}

// Without --fps the rate comes from the stream's timing information; a
// fractional rate keeps exact frame times and the headers get the nearest
// whole rate.
TEST(ToolStreamInput, TheFrameRateComesFromTheStream) {
    TempDir dir;
    const std::string d = dir.path();
    SpsFields ntsc;
    ntsc.numUnitsInTick = 1001;
    ntsc.timeScale = 60000;
    Bytes stream;
    for (unsigned i = 0; i < 60; ++i) {
        if (i % 30 == 0) {
            append(stream, sps(ntsc), true);
            append(stream, pps(), true);
        }
        append(stream, slice(i % 30 == 0, 0), true);
    }
    ASSERT_TRUE(writeFileBytes(d + "/ntsc.h264", stream));
    struct Case {
        std::string options;
        const char* shown;
        uint32_t frame59;  // its timestamp
    };
    for (const Case& c : {Case{"", "29.97", 59 * 1001 / 30}, Case{"--fps 12.5", "12.5", 59 * 80},
                          Case{"--fps 24000/1001", "23.976", 59 * 1001 / 24}}) {
        const ToolRun run = shell(dir, "zentap record " + d + "/ntsc.h264 --force " + c.options + " -o " + d + "/n.qrf");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, d + "/n.qrf: qrf, 60 frames (2 key frames), 320x240 H.264 at " + c.shown + " fps\n");
        const Recorded recorded = readQrf(d + "/n.qrf");
        ASSERT_EQ(recorded.timestamps.size(), 60u);
        EXPECT_EQ(recorded.timestamps[59], c.frame59) << c.options;
    }
    const ToolRun avi = shell(dir, "zentap record " + d + "/ntsc.h264 -o " + d + "/n.avi && zentap inspect " + d +
                                       "/n.avi");
    EXPECT_NE(avi.out.find("microsecondsPerFrame=33333"), std::string::npos) << "30 fps in the header\n" << avi.out;
}

// A segment is complete on disk, under its final name, before the next one
// takes a frame: while the next is being written, the last one reads whole.
TEST(ToolStreamInput, EachSegmentIsCompleteBeforeTheNextBegins) {
    TempDir dir;
    const std::string fifo = dir.file("camera.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<Bytes> frames;
    for (unsigned i = 0; i < 75; ++i) {
        Bytes frame;
        if (i % 25 == 0) {
            append(frame, sps(SpsFields{}), true);
            append(frame, pps(), true);
        }
        append(frame, slice(i % 25 == 0, 0), true);
        frames.push_back(frame);
    }
    ToolProcess recorder(dir, {"record", fifo, "--segment-time", "1", "-q", "-o", dir.file("seg-%d.qrf")});
    FILE* feed = std::fopen(fifo.c_str(), "wb");
    ASSERT_NE(feed, nullptr);
    // Frames 0 to 30: the second segment has begun at frame 25, and frame
    // 30's start code ends frame 29.
    for (unsigned i = 0; i <= 30; ++i) std::fwrite(frames[i].data(), 1, frames[i].size(), feed);
    std::fflush(feed);
    ASSERT_TRUE(waitFor([&] { return fileExists(dir.file("seg-1.qrf.partial")); }));
    EXPECT_TRUE(fileExists(dir.file("seg-0.qrf")));
    EXPECT_FALSE(fileExists(dir.file("seg-0.qrf.partial")));
    EXPECT_FALSE(fileExists(dir.file("seg-1.qrf")));
    EXPECT_FALSE(recorder.ended()) << "still recording";
    zentap::qrf::Reader reader;
    const zentap::qrf::Error opened = reader.open(dir.file("seg-0.qrf"));
    EXPECT_TRUE(opened.ok()) << opened.message;
    EXPECT_EQ(reader.frameCount(), 25u);
    for (unsigned i = 31; i < frames.size(); ++i) std::fwrite(frames[i].data(), 1, frames[i].size(), feed);
    std::fclose(feed);
    const ToolOutcome outcome = recorder.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    for (const char* name : {"seg-0.qrf", "seg-1.qrf", "seg-2.qrf"}) {
        zentap::qrf::Reader segment;
        ASSERT_TRUE(segment.open(dir.file(name)).ok()) << name;
        EXPECT_EQ(segment.frameCount(), 25u) << name;
    }
}

// Live, frames that come out of the pipe together (a camera's burst, or
// frames queued while a segment was flushed to disk) share an arrival
// millisecond; each still gets a time of its own, later than the one before,
// so that a player shows every picture instead of one per millisecond.
TEST(ToolStreamInput, LiveFramesArrivingTogetherGetRisingTimestamps) {
    TempDir dir;
    const std::string d = dir.path();
    const ToolRun run = shell(dir, "cat " + kSampleVideo + " | zentap record - --live -o " + d + "/burst.qrf");
    ASSERT_EQ(run.status, 0) << run.err;
    const Recorded recorded = readQrf(d + "/burst.qrf");
    ASSERT_EQ(recorded.timestamps.size(), 250u);
    for (size_t i = 1; i < recorded.timestamps.size(); ++i) {
        ASSERT_GT(recorded.timestamps[i], recorded.timestamps[i - 1]) << "frame " << i;
    }
}

// The frames of the bundled sample: each begins with a delimiter.
std::vector<Bytes> sampleFrames() {
    const Bytes stream = readFileBytes(kSampleVideo);
    std::vector<size_t> starts;
    for (size_t i = 1; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 9) {
            starts.push_back(stream[i - 1] == 0 ? i - 1 : i);
        }
    }
    std::vector<Bytes> frames;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        frames.emplace_back(stream.begin() + static_cast<long>(starts[k]), stream.begin() + static_cast<long>(end));
    }
    return frames;
}

// Live, a pause of the tool is not a pause of the camera: a writer feeds
// frames every 40 ms while the tool is held stopped for 2 s, and the frames
// that waited in the FIFO keep the stream's cadence; a writer that itself
// pauses 2 s leaves a gap of 2 s. Both run at once.
TEST(ToolStreamInput, LiveFramesKeepTheirCadenceThroughAPauseOfTheToolButNotOfTheCamera) {
    constexpr unsigned kFrames = 100, kBefore = 25, kFrameMs = 40, kPauseMs = 2000;
    TempDir dir;
    const std::vector<Bytes> frames = sampleFrames();
    ASSERT_GE(frames.size(), kFrames);
    struct Case {
        const char* name;
        bool toolPauses;
    };
    const std::vector<Case> cases = {{"the tool stopped", true}, {"the camera paused", false}};
    std::vector<std::unique_ptr<ToolProcess>> tools;
    std::vector<std::thread> writers;
    std::vector<int> pipeSizes(cases.size(), 0);  // what the FIFO holds once recording
    for (const Case& c : cases) {
        const std::string fifo = dir.file(std::string(c.toolPauses ? "tool" : "camera") + ".fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        tools.push_back(std::make_unique<ToolProcess>(
            dir, std::vector<std::string>{"record", fifo, "--live", "-q", "-o",
                                          dir.file(std::string(c.toolPauses ? "tool" : "camera") + ".qrf")}));
        ToolProcess* tool = tools.back().get();
        int* pipeSize = &pipeSizes[tools.size() - 1];
        writers.emplace_back([&frames, fifo, tool, c, pipeSize] {
            FILE* feed = std::fopen(fifo.c_str(), "wb");
            if (feed == nullptr) return;
            const auto began = std::chrono::steady_clock::now();
            for (unsigned i = 0; i < kFrames; ++i) {
                const unsigned late = !c.toolPauses && i >= kBefore ? kPauseMs : 0;
                std::this_thread::sleep_until(began + std::chrono::milliseconds(i * kFrameMs + late));
                if (i == kBefore) *pipeSize = ::fcntl(fileno(feed), F_GETPIPE_SZ);
                if (c.toolPauses && i == kBefore) tool->signal(SIGSTOP);
                if (c.toolPauses && i == kBefore + kPauseMs / kFrameMs) tool->signal(SIGCONT);
                std::fwrite(frames[i].data(), 1, frames[i].size(), feed);
                std::fflush(feed);
            }
            std::fclose(feed);
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (size_t k = 0; k < cases.size(); ++k) {
        const bool ended = waitFor([&] { return tools[k]->ended(); }, 20);
        ASSERT_TRUE(ended) << cases[k].name;
        const ToolOutcome outcome = tools[k]->wait();
        ASSERT_EQ(outcome.status, 0) << cases[k].name << ": " << outcome.err;
        const Recorded recorded = readQrf(dir.file(std::string(cases[k].toolPauses ? "tool" : "camera") + ".qrf"));
        ASSERT_EQ(recorded.timestamps.size(), kFrames) << cases[k].name;
        // A second of a camera's stream fits in the pipe while the tool pauses.
        EXPECT_GE(pipeSizes[k], 1 << 20) << cases[k].name;
        uint32_t largest = 0;
        size_t largestAfter = 0;
        for (size_t i = 1; i < recorded.timestamps.size(); ++i) {
            const uint32_t step = recorded.timestamps[i] - recorded.timestamps[i - 1];
            if (step > largest) {
                largest = step;
                largestAfter = i;
            }
        }
        if (cases[k].toolPauses) {
            std::string times;
            for (uint32_t t : recorded.timestamps) times += std::to_string(t) + " ";
            EXPECT_LE(largest, 250u) << cases[k].name << ": a gap after frame " << largestAfter << ": " << times;
            EXPECT_NEAR(recorded.timestamps.back(), (kFrames - 1) * kFrameMs, 400) << cases[k].name;
        } else {
            EXPECT_EQ(largestAfter, kBefore) << cases[k].name;
            EXPECT_NEAR(largest, kPauseMs + kFrameMs, 300) << cases[k].name;
            EXPECT_NEAR(recorded.timestamps.back(), (kFrames - 1) * kFrameMs + kPauseMs, 400) << cases[k].name;
        }
    }
}

// Live, --duration is the arrival clock's: it ends the recording also when
// the camera stops sending and holds its end of the FIFO open.
TEST(ToolStreamInput, LiveDurationEndsARecordingWhoseCameraFellSilent) {
    TempDir dir;
    const std::string fifo = dir.file("camera.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ToolProcess recorder(dir, {"record", fifo, "--live", "--duration", "1", "-o", dir.file("silent.avi")});
    FILE* feed = std::fopen(fifo.c_str(), "wb");
    ASSERT_NE(feed, nullptr);
    for (unsigned i = 0; i < 10; ++i) {
        Bytes frame;
        if (i == 0) {
            append(frame, sps(SpsFields{}), true);
            append(frame, pps(), true);
        }
        append(frame, slice(i == 0, 0), true);
        std::fwrite(frame.data(), 1, frame.size(), feed);
    }
    std::fflush(feed);
    // Ten frames at once, then nothing: the tenth has no start code after it.
    const bool ended = waitFor([&] { return recorder.ended(); }, 10);
    std::fclose(feed);
    ASSERT_TRUE(ended) << "the recording ends while the FIFO is still open";
    const ToolOutcome outcome = recorder.wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, dir.file("silent.avi") +
                               ": avi, 9 frames (1 key frames), 320x240 H.264 at 25 fps; ended at the --duration "
                               "limit\n");
}

// The progress line for input of unknown size: no percentage, the elapsed
// time, frames, bytes and the rate.
TEST(ToolStreamInput, LiveProgressShowsElapsedTimeFramesBytesAndRate) {
    EXPECT_EQ(zentap_tool::Progress_liveLine("recording", 83.5, 1572864, 2075),
              "recording 0:01:23 2075 frames 1.5 MiB 24.9 fps");
    EXPECT_EQ(zentap_tool::Progress_liveLine("recording", 3725.0, 0, 0), "recording 1:02:05 0 frames 0.0 MiB 0.0 fps");
}

}  // namespace
