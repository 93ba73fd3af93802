// zentap record into qrf past the 4 GiB the format's 32-bit sizes allow:
// the file ends at the last frame that fits, complete, as at --max-size; in
// segments the next one begins at a key frame. The input is a sparse file
// of 30-MiB frames (their bytes mostly a hole), kept with the output on the
// disk of the build directory rather than in a RAM file system.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "es_builder.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "zentap/qrf_reader.hpp"

namespace {

constexpr unsigned kFrames = 150;
constexpr unsigned kKeyInterval = 4;
constexpr uint64_t kFrameBytes = uint64_t{30} << 20;
constexpr uint64_t kFourGib = uint64_t{1} << 32;
// The input reader holds a frame and the start of the next one.
const char* const kFrameLimit = "100M";

// A directory beside the test's working directory, removed afterwards.
class DiskDir {
public:
    DiskDir() {
        char name[] = "qrf-limit-XXXXXX";
        if (::mkdtemp(name) != nullptr) path_ = std::filesystem::absolute(name).string();
    }
    ~DiskDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool made() const { return !path_.empty(); }

private:
    std::string path_;
};

struct FrameSpec {
    bool key;
    uint64_t bytes;
};

// A key frame every kKeyInterval frames, each kFrameBytes long.
std::vector<FrameSpec> evenGroups() {
    std::vector<FrameSpec> frames;
    for (unsigned k = 0; k < kFrames; ++k) frames.push_back({k % kKeyInterval == 0, kFrameBytes});
    return frames;
}

// H.264 frames of the given sizes: a slice head and then zeros, which the
// file leaves as holes.
bool writeSparseStream(const std::string& path, const std::vector<FrameSpec>& frames) {
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return false;
    bool ok = true;
    uint64_t at = 0;
    for (size_t k = 0; k < frames.size() && ok; ++k) {
        es_builder::Bytes head;
        if (k == 0) {
            es_builder::append(head, es_builder::sps(es_builder::SpsFields{}), true);
            es_builder::append(head, es_builder::pps(), true);
        }
        es_builder::append(head, es_builder::slice(frames[k].key, 0), true);
        ok = ::pwrite(out, head.data(), head.size(), off_t(at)) == ssize_t(head.size());
        at += frames[k].bytes;
    }
    ok = ok && ::ftruncate(out, off_t(at)) == 0;
    return ::close(out) == 0 && ok;
}

long completeFrames(const std::string& path) {
    zentap::qrf::Reader reader;
    return reader.open(path).ok() ? long(reader.frameCount()) : -1;
}

class ToolQrfLimit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(disk_.made());
        input_ = disk_.file("big.h264");
    }
    DiskDir disk_;
    TempDir logs_;
    std::string input_;
};

TEST_F(ToolQrfLimit, TheFileEndsCompleteAtTheLastFrameThatFits) {
    ASSERT_TRUE(writeSparseStream(input_, evenGroups()));
    const std::string out = disk_.file("big.qrf");
    ToolProcess process(logs_, {"record", input_, "-o", out, "--max-frame-size", kFrameLimit});
    const ToolOutcome outcome = process.wait();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(outcome.out, m,
                                  std::regex(": qrf, ([0-9]+) frames .*; ended at the 4 GiB limit of a qrf file")))
        << outcome.out;
    const long frames = completeFrames(out);
    EXPECT_EQ(frames, std::stol(m[1]));
    const uint64_t size = std::filesystem::file_size(out);
    EXPECT_LT(size, kFourGib);
    EXPECT_GT(size + 2 * kFrameBytes, kFourGib) << "the file ends where the next frame would not fit";
    EXPECT_FALSE(fileExists(out + ".partial"));
}

TEST_F(ToolQrfLimit, TheNextSegmentBeginsAtAKeyFrameBeforeTheLimit) {
    ASSERT_TRUE(writeSparseStream(input_, evenGroups()));
    ToolProcess process(logs_,
                        {"record", input_, "-o", disk_.file("s-%d.qrf"), "--segment-time", "1h", "--max-frame-size", kFrameLimit});
    const ToolOutcome outcome = process.wait();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("s-0.qrf: qrf, "), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find(", ended at the 4 GiB limit of a qrf file\n"), std::string::npos) << outcome.out;
    const long first = completeFrames(disk_.file("s-0.qrf"));
    const long second = completeFrames(disk_.file("s-1.qrf"));
    EXPECT_GT(first, 100);
    EXPECT_EQ(first % kKeyInterval, 0) << "segments begin at key frames";
    EXPECT_EQ(first + second, long(kFrames)) << "every frame in one of the two";
    EXPECT_FALSE(fileExists(disk_.file("s-2.qrf")));
}

// A group of pictures far larger than any before it reaches the limit
// between key frames: the next segment begins there, and the frames up to
// the next key frame, which it must begin with, are left out and counted.
TEST_F(ToolQrfLimit, AGroupLargerThanTheFileLeavesOutFramesUntilTheNextKeyFrame) {
    std::vector<FrameSpec> frames;
    for (unsigned k = 0; k < 40; ++k) frames.push_back({k % kKeyInterval == 0, uint64_t{1} << 20});
    frames.push_back({true, kFrameBytes});
    for (unsigned k = 0; k < 140; ++k) frames.push_back({false, kFrameBytes});
    for (unsigned k = 0; k < 4; ++k) frames.push_back({k == 0, uint64_t{1} << 20});
    ASSERT_TRUE(writeSparseStream(input_, frames));
    ToolProcess process(logs_,
                        {"record", input_, "-o", disk_.file("s-%d.qrf"), "--segment-time", "1h", "--max-frame-size", kFrameLimit});
    const ToolOutcome outcome = process.wait();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("s-0.qrf: qrf, "), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find(", ended at the 4 GiB limit of a qrf file\n"), std::string::npos) << outcome.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(outcome.err, m, std::regex("warning: ([0-9]+) frames left out where a qrf segment "
                                                             "reached its 4 GiB limit between key frames")))
        << outcome.err;
    const long leftOut = std::stol(m[1]);
    const long first = completeFrames(disk_.file("s-0.qrf"));
    const long second = completeFrames(disk_.file("s-1.qrf"));
    EXPECT_GT(first, 150);
    EXPECT_EQ(second, 4) << "the second segment begins at the last key frame";
    EXPECT_EQ(first + leftOut + second, long(frames.size()));
    EXPECT_FALSE(fileExists(disk_.file("s-2.qrf")));
}

}  // namespace
