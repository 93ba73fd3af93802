// Live recordings uploaded as they go, to the Ceph test cluster: every
// segment byte-identical in the store with the ETag of its bytes, put once,
// and a gateway that is down for 20 s in the middle changes nothing in the
// recording (no gap, segments completed on time) and costs no segment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "live_feed.h"
#include "s3_store.h"
#include "tool_process.h"
#include "zentap/qrf_reader.hpp"

namespace {

// Each segment of `pattern` (printf "%02d") from 0 on that exists.
std::vector<std::string> segmentsOf(const TempDir& dir, const char* pattern) {
    std::vector<std::string> found;
    for (int k = 0;; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, pattern, k);
        if (!fileExists(dir.file(name))) break;
        found.push_back(name);
    }
    return found;
}

// Every segment is in the store once, byte for byte, with the ETag of its
// bytes, and the journal says uploaded with that ETag.
void expectUploadedOnce(const S3Store& store, const TempDir& dir, const std::vector<std::string>& names,
                        const std::string& bucket, const std::string& prefix, const std::string& journal) {
    const std::string lines = fileText(journal);
    for (const std::string& name : names) {
        std::string etag;
        const std::vector<uint8_t> stored = store.fetch(bucket, prefix + name, etag);
        const std::vector<uint8_t> local = readFileBytes(dir.file(name));
        ASSERT_FALSE(local.empty()) << name;
        EXPECT_TRUE(stored == local) << name << ": " << stored.size() << " bytes in the store, " << local.size()
                                     << " here";
        EXPECT_EQ(etag, md5Of(dir.file(name))) << name;
        EXPECT_EQ(store.requests("PUT /" + bucket + "/" + prefix + name), 1) << name << " put once";
        EXPECT_NE(lines.find("uploaded " + name + " "), std::string::npos) << name;
        EXPECT_NE(lines.find("etag=" + etag), std::string::npos) << name;
    }
}

}  // namespace

// Twelve 2-second segments of a 24-second live recording (a shorter run than
// a camera's minutes, with as many segments).
TEST(ToolUploadLive, TwelveSegmentsUploadedByteForByte) {
    REQUIRE_S3_STORE();
    const S3Store& store = S3Store::get();
    store.makeBucket("live-twelve");
    TempDir dir;
    TempDir childDir;
    const std::string input = dir.file("camera.h264");
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    ToolProcess recorder(childDir, {"record", input, "--live", "-o", dir.file("cam-%02d.avi"), "--segment-time", "1.9",
                                    "--upload", "s3://live-twelve/front/", "--s3-endpoint", store.endpoint()});
    // Not inherited by the gateway the test restarts, which would hold the
    // FIFO open past the camera's end.
    const int fd = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(feedLive(fd, 600));
    ::close(fd);
    const ToolOutcome outcome = recorder.wait();
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> names = segmentsOf(dir, "cam-%02d.avi");
    ASSERT_EQ(names.size(), 12u) << outcome.out;
    EXPECT_EQ(countOf(outcome.out, ", uploaded\n"), 12u) << outcome.out;
    expectUploadedOnce(store, dir, names, "live-twelve", "front/", dir.file(".cam-%02d.avi.journal"));
    EXPECT_EQ(store.objects("live-twelve", "front/").size(), 12u);
}

// The gateway goes down 6 s into a 32-second live recording and comes back
// 20 s later. Meanwhile the segments are completed on time and wait,
// pending; the frame times run on without a gap; at the end every segment
// is in the store, each put once.
TEST(ToolUploadLive, GatewayDownForTwentySeconds) {
    REQUIRE_S3_STORE();
    const S3Store& store = S3Store::get();
    // A gateway of this test's own, so that the others keep theirs.
    ASSERT_EQ(store.script("start-gateway", "outage"), 0);
    std::string port = fileText(store.dir() + "/rgw.outage.port");
    port.erase(std::remove(port.begin(), port.end(), '\n'), port.end());
    const std::string endpoint = "http://127.0.0.1:" + port;
    store.check("mkbucket live-outage", endpoint);
    TempDir dir;
    TempDir childDir;
    const std::string input = dir.file("camera.h264");
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    ToolProcess recorder(childDir, {"record", input, "--live", "-o", dir.file("cam-%02d.qrf"), "--segment-time", "1.9",
                                    "--upload", "s3://live-outage/", "--s3-endpoint", endpoint, "--upload-wait", "90"});
    // Not inherited by the gateway the test restarts, which would hold the
    // FIFO open past the camera's end.
    const int fd = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> fed{false};
    FeedTimes cameraTimes;
    std::thread camera([&] {
        fed = feedLive(fd, 800, &cameraTimes);
        ::close(fd);
    });
    const auto begin = std::chrono::steady_clock::now();
    auto at = [&](double seconds) {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
    };
    at(6);
    const int stopped = store.script("stop-gateway", "outage");
    at(24);
    // 18 s into the outage: the segments up to 22 s are complete on disk,
    // and those since the outage began wait in the journal.
    const size_t completeDuringOutage = segmentsOf(dir, "cam-%02d.qrf").size();
    const std::string journalDuringOutage = fileText(dir.file(".cam-%02d.qrf.journal"));
    at(26);
    const int restarted = store.script("start-gateway", "outage");
    camera.join();
    const ToolOutcome outcome = recorder.wait();
    ASSERT_EQ(stopped, 0);
    ASSERT_EQ(restarted, 0);
    ASSERT_TRUE(fed);
    EXPECT_GE(completeDuringOutage, 10u);
    EXPECT_GE(countOf(journalDuringOutage, "pending "), 8u) << journalDuringOutage;
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The outage is said once, and its end.
    EXPECT_EQ(countOf(outcome.err, "endpoint unreachable"), 1u) << outcome.err;
    EXPECT_NE(outcome.err.find("go through again"), std::string::npos) << outcome.err;

    const std::vector<std::string> names = segmentsOf(dir, "cam-%02d.qrf");
    ASSERT_EQ(names.size(), 16u) << outcome.out;
    // The frames of all segments, in order: every one there, none more than
    // two frame intervals after the one before.
    size_t frames = 0;
    uint32_t previous = 0;
    uint32_t largestStep = 0;
    for (const std::string& name : names) {
        zentap::qrf::Reader reader;
        ASSERT_TRUE(reader.open(dir.file(name)).ok()) << name;
        zentap::qrf::Frame frame;
        while (reader.next(frame)) {
            if (frames > 0) largestStep = std::max(largestStep, frame.header.timestamp - previous);
            previous = frame.header.timestamp;
            ++frames;
        }
    }
    EXPECT_EQ(frames, 800u);
    // Two frame intervals, and what the camera's own scheduler added on a
    // busy machine; the tool never kept the camera waiting on its pipe.
    EXPECT_LE(largestStep, 80u + static_cast<uint32_t>(cameraTimes.largestWakeDelayMs))
        << "the camera woke up to " << cameraTimes.largestWakeDelayMs << " ms late";
    EXPECT_LT(cameraTimes.longestWriteMs, 200) << "a frame waited for the recorder to read its pipe";
    expectUploadedOnce(store, dir, names, "live-outage", "", dir.file(".cam-%02d.qrf.journal"));
    EXPECT_EQ(store.script("stop-gateway", "outage"), 0);
}
