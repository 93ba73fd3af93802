// A live camera: an RTSP server on 127.0.0.1 serves H.264 and A-law, and two
// pipelines record it at once for 20 s, one through zentapmux into an asf
// file, one through zentapsink into a qrf file. Ctrl-C (gst-launch -e) ends
// them. The recordings decode wholly, and their frame times follow the
// camera's clock: the server stamps a frame every 40 ms, so consecutive
// frames lie one interval apart and the span of N frames is N - 1 intervals.
// rtspsrc keeps the camera's RTP times (buffer-mode=none) instead of sliding
// them towards the receiver's clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gst_run.h"
#include "inspect_run.h"
#include "temp_dir.h"
#include "zentap/qrf_reader.hpp"

using namespace gsttest;

namespace {

constexpr double kIntervalMs = 40.0;
constexpr int kRecordSeconds = 20;

// A child process whose standard output the test reads.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;

    static Child start(const std::vector<std::string>& args) {
        int fds[2];
        Child child;
        if (pipe(fds) != 0) return child;
        child.pid = fork();
        if (child.pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        child.out = fdopen(fds[0], "r");
        return child;
    }

    // Signals the child and waits up to `seconds` for it; its exit status, -1 if it had to be killed.
    int stop(int signal, int seconds) {
        if (pid <= 0) return -1;
        kill(pid, signal);
        int status = 0;
        for (int i = 0; i < seconds * 10; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                if (out != nullptr) fclose(out);
                out = nullptr;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }

    ~Child() {
        if (pid > 0) stop(SIGKILL, 5);
        if (out != nullptr) fclose(out);
    }
};

// Frame times and the span they must fill for a live source at 25 fps.
void expectCameraClock(const std::vector<double>& timesMs, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_GT(timesMs.size(), static_cast<size_t>((kRecordSeconds - 5) * 25)) << "frames recorded";
    for (size_t i = 1; i < timesMs.size(); ++i) {
        const double step = timesMs[i] - timesMs[i - 1];
        EXPECT_NEAR(step, kIntervalMs, kIntervalMs)
            << "frame " << i << " at " << timesMs[i] << " ms, the one before at " << timesMs[i - 1] << " ms";
    }
    const double span = timesMs.back() - timesMs.front();
    EXPECT_NEAR(span, kIntervalMs * static_cast<double>(timesMs.size() - 1), kIntervalMs);
}

// Presentation times (ms) of the decoded pictures of an asf file, in order.
std::vector<double> decodedVideoTimes(const std::string& asf) {
    const std::string out = runOk("gst-launch-1.0 -v filesrc location=" + asf +
                                  " ! asfdemux ! h264parse ! openh264dec ! fakesink silent=false");
    std::vector<double> times;
    const std::regex chain(R"(chain   \*+ \(fakesink.*pts: (\d+):(\d+):(\d+)\.(\d+))");
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, chain)) {
            times.push_back((std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3])) * 1000 +
                            std::stod(m[4]) / 1e6);
        }
    }
    return times;
}

TEST(GstLiveCamera, RtspRecordingsDecodeWhollyAndKeepTheCameraClock) {
    usePlugin();
    TempDir dir;
    Child server = Child::start({ZENTAP_RTSP_CAMERA_PATH});
    ASSERT_GT(server.pid, 0);
    int port = 0;
    ASSERT_EQ(fscanf(server.out, "%d", &port), 1) << "the server printed no port";
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/camera";
    const std::string asf = dir.file("camera.asf");
    const std::string qrf = dir.file("camera.qrf");
    const std::string source = "rtspsrc location=" + url + " protocols=tcp latency=1000 buffer-mode=none name=src src. ! queue ! "
                               "rtph264depay ! h264parse ! m.video src. ! queue ! rtppcmadepay ! m.audio ";
    Child muxed = Child::start({"sh", "-c", "exec gst-launch-1.0 -e " + source +
                                                "zentapmux name=m format=asf ! filesink location=" + asf});
    Child sunk = Child::start({"sh", "-c", "exec gst-launch-1.0 -e " + source +
                                               "zentapsink name=m format=qrf location=" + qrf});
    std::this_thread::sleep_for(std::chrono::seconds(kRecordSeconds));
    EXPECT_EQ(muxed.stop(SIGINT, 20), 0) << "zentapmux pipeline";
    EXPECT_EQ(sunk.stop(SIGINT, 20), 0) << "zentapsink pipeline";
    server.stop(SIGTERM, 5);

    for (const std::string& file : {asf, qrf}) {
        const InspectOutcome inspected = inspectPath(file);
        EXPECT_EQ(inspected.status, 0) << file << "\n" << inspected.out << inspected.err;
    }

    // asf: GStreamer decodes every picture and every sample.
    const std::vector<double> times = decodedVideoTimes(asf);
    expectCameraClock(times, "asf decoded pictures");
    ASSERT_FALSE(times.empty());
    const std::string pcm = dir.file("camera.pcm");
    decodeContainer(asf, "asf", "", pcm);
    const double audioMs = static_cast<double>(readFileBytes(pcm).size()) / 2 / 8.0;
    EXPECT_NEAR(audioMs, times.back() - times.front(), 1000.0) << "audio lasts as long as the video";

    // qrf: the frame blocks carry the camera's times; converted to avi, it decodes wholly.
    zentap::qrf::Reader reader;
    ASSERT_TRUE(reader.open(qrf).ok());
    std::vector<double> qrfTimes;
    zentap::qrf::Frame frame;
    while (reader.next(frame)) qrfTimes.push_back(frame.header.timestamp);
    expectCameraClock(qrfTimes, "qrf frame blocks");
    ASSERT_FALSE(qrfTimes.empty());
    const std::string avi = dir.file("camera.avi");
    runOk(std::string(ZENTAP_TOOL_PATH) + " convert --quiet " + qrf + " " + avi);
    const std::string yuv = dir.file("camera.yuv");
    decodeContainer(avi, "avi", yuv, "");
    EXPECT_EQ(readFileBytes(yuv).size(), qrfTimes.size() * 320 * 240 * 3 / 2) << "every qrf frame decodes";
}

}  // namespace
