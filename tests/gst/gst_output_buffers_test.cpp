// What zentapmux pushes downstream: the recorder's many small writes
// gathered into buffers of 1 MiB, none holding more than a second of stream
// time, with offsets that run on without a gap up to the seeks of the final
// header; and the same bytes as the library's own file output writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "gst_run.h"
#include "temp_dir.h"

using namespace gsttest;

namespace {

constexpr uint64_t kOutputBuffer = uint64_t{1} << 20;

struct Pushed {
    uint64_t size;
    uint64_t offset;
};

// The buffers that reach a fakesink at the end of `pipeline`, in order.
std::vector<Pushed> pushedBuffers(const std::string& pipeline) {
    std::string output;
    EXPECT_EQ(run("gst-launch-1.0 -v " + pipeline + " ! fakesink silent=false", &output), 0) << output;
    std::vector<Pushed> buffers;
    const std::regex chain(R"(chain.*\((\d+) bytes,.* offset: (\d+), offset_end: (\d+))");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), chain); it != std::sregex_iterator(); ++it) {
        buffers.push_back(Pushed{std::stoull((*it)[1]), std::stoull((*it)[2])});
        EXPECT_EQ(std::stoull((*it)[3]), buffers.back().offset + buffers.back().size);
    }
    return buffers;
}

// The buffers up to the first seek back (the final header's rewrite): they
// must follow each other without a gap from offset 0.
std::vector<Pushed> streamedPart(const std::vector<Pushed>& buffers) {
    std::vector<Pushed> part;
    uint64_t next = 0;
    for (const Pushed& buffer : buffers) {
        if (buffer.offset != next) break;
        part.push_back(buffer);
        next += buffer.size;
    }
    return part;
}

std::string encoded(const std::string& pattern, int frames, int width, int height, int kbits) {
    return "videotestsrc pattern=" + pattern + " num-buffers=" + std::to_string(frames) +
           " ! video/x-raw,format=I420,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=25/1 ! x264enc key-int-max=25 bframes=0 speed-preset=ultrafast bitrate=" +
           std::to_string(kbits);
}

class GstOutputBuffers : public ::testing::Test {
protected:
    void SetUp() override { usePlugin(); }
    TempDir dir;
};

TEST_F(GstOutputBuffers, AFastStreamGoesOutInBuffersOfOneMebibyte) {
    // About 5 MB in 2 s of stream: the buffers fill before a second passes.
    const std::vector<Pushed> buffers =
        pushedBuffers(encoded("snow", 50, 640, 480, 20000) + " ! h264parse ! zentapmux format=avi");
    const std::vector<Pushed> streamed = streamedPart(buffers);
    ASSERT_GE(streamed.size(), 3u);
    uint64_t total = 0;
    for (const Pushed& buffer : streamed) total += buffer.size;
    ASSERT_GT(total, 3 * kOutputBuffer);
    // Every buffer but the last (and one the time bound may cut short) is full.
    size_t full = 0;
    for (const Pushed& buffer : streamed) {
        EXPECT_LE(buffer.size, kOutputBuffer);
        if (buffer.size == kOutputBuffer) ++full;
    }
    EXPECT_GE(full + 2, streamed.size()) << streamed.size() << " buffers for " << total << " bytes";
    // The rewrite of the header comes after them, as a few small writes.
    EXPECT_GT(buffers.size(), streamed.size());
}

TEST_F(GstOutputBuffers, ASlowStreamWaitsAtMostASecondOfStreamTime) {
    // 10 s of a small picture: some 200 KB, far below one buffer, so only the
    // time bound sends them out before the end of the stream.
    const std::vector<Pushed> streamed =
        streamedPart(pushedBuffers(encoded("ball", 250, 160, 120, 256) + " ! h264parse ! zentapmux format=avi"));
    uint64_t total = 0;
    for (const Pushed& buffer : streamed) total += buffer.size;
    ASSERT_LT(total, kOutputBuffer);
    // One buffer a second of stream (the first with the provisional header
    // and the frames of the first second, the last with what the stop added).
    EXPECT_GE(streamed.size(), 9u);
    EXPECT_LE(streamed.size(), 12u) << "the writes should be gathered, not pushed one by one";
}

TEST_F(GstOutputBuffers, TheBytesAreThoseOfTheLibrarysOwnFileOutput) {
    const std::string stream = dir.file("in.h264");
    launch(encoded("snow", 60, 640, 480, 12000) + " ! filesink location=" + stream);
    for (const std::string format : {"avi", "asf"}) {
        const std::string pushed = dir.file("pushed." + format);
        const std::string written = dir.file("written." + format);
        launch("filesrc location=" + stream + " ! h264parse ! zentapmux format=" + format +
               " ! filesink location=" + pushed);
        launch("filesrc location=" + stream + " ! h264parse ! zentapsink location=" + written);
        std::vector<uint8_t> a = readFileBytes(pushed);
        std::vector<uint8_t> b = readFileBytes(written);
        ASSERT_GT(a.size(), 2 * kOutputBuffer) << format;
        if (format == "asf") {
            // The Creation Date is the time of each recording's start.
            constexpr size_t kCreationDate = 304 + 48;
            ASSERT_GT(b.size(), kCreationDate + 8);
            std::fill(a.begin() + kCreationDate, a.begin() + kCreationDate + 8, 0);
            std::fill(b.begin() + kCreationDate, b.begin() + kCreationDate + 8, 0);
        }
        EXPECT_TRUE(a == b) << format << ": " << a.size() << " bytes pushed, " << b.size() << " written";
    }
}

}  // namespace
