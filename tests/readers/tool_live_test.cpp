// zentap record --live from FIFOs fed at the camera's pace: a 3-s stall of
// the camera stays in the recording's timeline, in the qrf timestamps, in
// the asf presentation times GStreamer reads and in the avi's empty chunks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../tool/tool_process.h"
#include "shell_command.h"
#include "temp_dir.h"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned kFramesEachSide = 25;  // one second before the stall, one after
constexpr unsigned kFrameMs = 40;
constexpr unsigned kStallMs = 3000;

// Access units of an x264 byte stream: each begins with a delimiter NAL.
std::vector<Bytes> accessUnits(const Bytes& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1F) == 9) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
        }
    }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.emplace_back(stream.begin() + static_cast<long>(starts[k]), stream.begin() + static_cast<long>(end));
    }
    return units;
}

// The largest step between consecutive times, and the sum of the others.
struct Steps {
    uint64_t largest = 0;
    uint64_t largestAfter = 0;  // index of the time after it
    uint64_t restMax = 0;
};

Steps stepsOf(const std::vector<uint64_t>& times) {
    Steps steps;
    for (size_t i = 1; i < times.size(); ++i) {
        const uint64_t step = times[i] - times[i - 1];
        if (step > steps.largest) {
            steps.restMax = std::max(steps.restMax, steps.largest);
            steps.largest = step;
            steps.largestAfter = i;
        } else {
            steps.restMax = std::max(steps.restMax, step);
        }
    }
    return steps;
}

// Times in milliseconds of the buffers GStreamer's demuxer hands on,
// zero-length ones left out: presentation times, or with `decoding` the
// decoding times (the avi demuxer stamps key frames only with both).
std::vector<uint64_t> bufferTimes(const std::string& path, const std::string& demuxer, bool decoding = false) {
    const std::string log = Shell_output("gst-launch-1.0 -v filesrc location=" + path + " ! " + demuxer +
                                   " ! identity silent=false ! fakesink 2>&1");
    std::vector<uint64_t> times;
    const std::regex chain(decoding ? "\\(([0-9]+) bytes, dts: ([0-9]+):([0-9]+):([0-9]+)\\.([0-9]{9})"
                                    : "\\(([0-9]+) bytes, dts: [^,]*, pts: ([0-9]+):([0-9]+):([0-9]+)\\.([0-9]{9})");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), chain); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (std::stoul(m[1]) == 0) continue;
        const uint64_t ms = (std::stoull(m[2]) * 3600 + std::stoull(m[3]) * 60 + std::stoull(m[4])) * 1000 +
                            std::stoull(m[5]) / 1000000;
        times.push_back(ms);
    }
    return times;
}

TEST(ToolLive, ACameraStallStaysInTheTimelineOfEachType) {
    if (Shell_run("command -v gst-launch-1.0") != 0) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    TempDir dir;
    const std::string stream = dir.file("camera.h264");
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(2 * kFramesEachSide) +
                  " pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1"
                  " ! x264enc key-int-max=25 bframes=0 speed-preset=ultrafast tune=zerolatency aud=true"
                  " ! video/x-h264,stream-format=byte-stream,profile=baseline ! filesink location=" + stream),
              0);
    const std::vector<Bytes> frames = accessUnits(readFileBytes(stream));
    ASSERT_EQ(frames.size(), 2 * kFramesEachSide);

    // One recorder per type, each on a FIFO of its own, all fed at once.
    const std::vector<std::string> types = {"qrf", "asf", "avi"};
    std::vector<std::unique_ptr<ToolProcess>> recorders;
    std::vector<FILE*> feeds;
    for (const std::string& type : types) {
        const std::string fifo = dir.file(type + ".fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        recorders.push_back(std::make_unique<ToolProcess>(
            dir, std::vector<std::string>{"record", fifo, "--live", "-q", "-o", dir.file("live." + type)}));
        FILE* feed = std::fopen(fifo.c_str(), "wb");  // waits for the recorder to open its end
        ASSERT_NE(feed, nullptr);
        feeds.push_back(feed);
    }
    const auto began = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
        std::this_thread::sleep_until(began + std::chrono::milliseconds(i * kFrameMs) +
                                      std::chrono::milliseconds(i >= kFramesEachSide ? kStallMs : 0));
        for (FILE* feed : feeds) {
            std::fwrite(frames[i].data(), 1, frames[i].size(), feed);
            std::fflush(feed);
        }
    }
    for (FILE* feed : feeds) std::fclose(feed);
    for (auto& recorder : recorders) {
        const ToolOutcome outcome = recorder->wait();
        EXPECT_EQ(outcome.status, 0) << outcome.err;
    }

    // qrf: the timestamps as stored.
    zentap::qrf::Reader reader;
    ASSERT_TRUE(reader.open(dir.file("live.qrf")).ok());
    std::vector<uint64_t> qrfTimes;
    zentap::qrf::Frame frame;
    while (reader.next(frame)) qrfTimes.push_back(frame.header.timestamp);
    ASSERT_EQ(qrfTimes.size(), frames.size());
    EXPECT_EQ(qrfTimes.front(), 0u);
    const Steps qrf = stepsOf(qrfTimes);
    EXPECT_EQ(qrf.largestAfter, kFramesEachSide);
    EXPECT_GE(qrf.largest, kStallMs - 100);
    EXPECT_LE(qrf.largest, kStallMs + kFrameMs + 400);
    EXPECT_LE(qrf.restMax, 400u) << "frames arrive every 40 ms but the stall";

    // asf: the presentation times GStreamer reads.
    const std::vector<uint64_t> asfTimes = bufferTimes(dir.file("live.asf"), "asfdemux");
    ASSERT_EQ(asfTimes.size(), frames.size());
    const Steps asf = stepsOf(asfTimes);
    EXPECT_EQ(asf.largestAfter, kFramesEachSide);
    EXPECT_GE(asf.largest, kStallMs - 100);
    EXPECT_LE(asf.largest, kStallMs + kFrameMs + 400);

}

}  // namespace
