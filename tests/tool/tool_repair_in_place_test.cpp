// zentap repair in place writes only what changes: a recording of more than
// 50 MB cut inside a frame gets its tail from the first damaged byte, its
// index and its header's sizes written, every other byte stays as it was
// (the writes are logged by the LD_PRELOAD write log of tests/crash), and the
// file comes out byte for byte as repair writes it into a new file. The
// patching sink on its own: what it writes, in which order, and that it
// gives up without writing when too much would change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/patch_sink.h"
#include "shell_command.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

const std::string kWriteLog = ZENTAP_WRITE_LOG_PATH;
const std::string kSample = ZENTAP_SOURCE_DIR "/samples/sample.h264";

struct Write {
    uint64_t offset, length;
};

// The writes the log holds, in order; truncations as writes of length 0.
std::vector<Write> loggedWrites(const std::string& log) {
    std::ifstream in(log);
    std::vector<Write> writes;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string seq, time, op, file;
        fields >> seq >> time >> op >> file;
        Write w{0, 0};
        if (op == "write") {
            fields >> w.offset >> w.length;
            writes.push_back(w);
        } else if (op == "truncate") {
            fields >> w.offset;
            writes.push_back(w);
        }
    }
    return writes;
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

class RepairInPlace : public ::testing::TestWithParam<const char*> {
protected:
    TempDir dir;
};

TEST_P(RepairInPlace, ACutRecordingGetsOnlyItsTailIndexAndHeaderWritten) {
    const std::string type = GetParam();
    // The bundled sample over and over: some 55 MB of stream.
    const std::vector<uint8_t> sample = readFileBytes(kSample);
    ASSERT_FALSE(sample.empty());
    std::vector<uint8_t> repeated;
    for (int i = 0; i < 740; ++i) repeated.insert(repeated.end(), sample.begin(), sample.end());
    const std::string stream = dir.file("long.h264");
    ASSERT_TRUE(writeFileBytes(stream, repeated));
    const std::string recorded = dir.file("recorded." + type);
    ASSERT_EQ(Shell_run("'" + kTool + "' record '" + stream + "' -o '" + recorded + "' --quiet"), 0);
    std::vector<uint8_t> bytes = readFileBytes(recorded);
    ASSERT_GT(bytes.size(), 50u << 20);
    // Cut some way into a frame near the end, as a power cut leaves a file.
    bytes.resize(bytes.size() - bytes.size() / 20 + 777);
    const std::string toNew = dir.file("to-new." + type);
    const std::string inPlace = dir.file("cut." + type);
    ASSERT_TRUE(writeFileBytes(toNew, bytes));
    ASSERT_TRUE(writeFileBytes(inPlace, bytes));
    const ino_t inode = inodeOf(inPlace);

    const std::string newFile = dir.file("repaired." + type);
    ASSERT_EQ(Shell_run("'" + kTool + "' repair '" + toNew + "' -o '" + newFile + "' --quiet"), 0);
    const std::string log = dir.file("repair.log");
    // A sanitizer build's runtime would insist on coming first among the
    // preloaded libraries; the write log uses none.
    const std::string said = Shell_output("ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" LD_PRELOAD='" +
                                          kWriteLog + "' ZENTAP_WRITE_LOG='" + log +
                                          "' ZENTAP_WRITE_LOG_DATA='" + dir.file("repair.data") +
                                          "' ZENTAP_WRITE_LOG_WATCH='" + inPlace + "' '" + kTool + "' repair '" +
                                          inPlace + "' 2>&1");
    std::smatch whole;
    ASSERT_TRUE(std::regex_search(said, whole, std::regex(R"(, (\d+) of (\d+) bytes whole)"))) << said;
    const uint64_t wholeEnd = std::stoull(whole[1]);
    ASSERT_EQ(std::stoull(whole[2]), bytes.size());
    ASSERT_GT(wholeEnd, bytes.size() - (1u << 20)) << said;

    const std::vector<uint8_t> repaired = readFileBytes(newFile);
    EXPECT_TRUE(readFileBytes(inPlace) == repaired) << "in place the file differs from the one repair wrote\n" << said;
    EXPECT_EQ(inodeOf(inPlace), inode) << "the file was replaced, not mended";

    // Every write lies in the header or at or after the end of the kept frames
    // (an asf data packet that holds the last whole frame and the cut one is
    // written again from its start).
    const std::vector<Write> writes = loggedWrites(log);
    ASSERT_FALSE(writes.empty()) << said;
    const uint64_t headerRoom = 64 << 10;
    const uint64_t tailFrom = type == "asf" ? wholeEnd - 12000 : wholeEnd;
    uint64_t written = 0;
    for (const Write& w : writes) {
        written += w.length;
        EXPECT_TRUE(w.offset + w.length <= headerRoom || w.offset >= tailFrom)
            << "a write of " << w.length << " bytes at " << w.offset << ", kept frames end at " << wholeEnd;
    }
    EXPECT_LT(written, repaired.size() - wholeEnd + headerRoom) << said;
}

INSTANTIATE_TEST_SUITE_P(, RepairInPlace, ::testing::Values("avi", "asf"));

// A file another program laid out (GStreamer's avimux) differs from what the
// recorder writes for its frames almost everywhere: repair writes it anew,
// says why, and the result is the one repair writes into a new file.
TEST(RepairInPlaceElsewhere, AFileLaidOutOtherwiseIsWrittenAnewAndRepairSaysWhy) {
    if (!Shell_haveCommand("gst-launch-1.0")) GTEST_SKIP() << "needs gst-launch-1.0";
    TempDir dir;
    const std::vector<uint8_t> sample = readFileBytes(kSample);
    std::vector<uint8_t> repeated;
    for (int i = 0; i < 1000; ++i) repeated.insert(repeated.end(), sample.begin(), sample.end());
    const std::string stream = dir.file("long.h264");
    ASSERT_TRUE(writeFileBytes(stream, repeated));
    const std::string muxed = dir.file("muxed.avi");
    ASSERT_EQ(Shell_run("gst-launch-1.0 -q filesrc location='" + stream + "' ! h264parse ! avimux ! filesink location='" +
                        muxed + "'"),
              0);
    std::vector<uint8_t> bytes = readFileBytes(muxed);
    ASSERT_GT(bytes.size(), (zentap_tool::PatchSink::kMostHeld + (4u << 20)));
    bytes.resize(bytes.size() - 1000);
    const std::string toNew = dir.file("to-new.avi");
    const std::string inPlace = dir.file("cut.avi");
    ASSERT_TRUE(writeFileBytes(toNew, bytes));
    ASSERT_TRUE(writeFileBytes(inPlace, bytes));
    const std::string newFile = dir.file("repaired.avi");
    ASSERT_EQ(Shell_run("'" + kTool + "' repair '" + toNew + "' -o '" + newFile + "' --quiet"), 0);
    const std::string said = Shell_output("'" + kTool + "' repair '" + inPlace + "' 2>&1; echo status $?");
    EXPECT_NE(said.find("; the whole file was written anew: more than 64 MiB would change"), std::string::npos)
        << said;
    EXPECT_NE(said.find("status 0"), std::string::npos) << said;
    EXPECT_EQ(said.find("not completed at stop"), std::string::npos) << "the abandoned patch is no failed stop: " << said;
    EXPECT_TRUE(readFileBytes(inPlace) == readFileBytes(newFile));
}

// A file of `size` bytes of `value`.
void fill(const std::string& path, size_t size, uint8_t value) {
    ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(size, value)));
}

int32_t write(zentap_tool::PatchSink& sink, std::vector<uint8_t> bytes) {
    return zentap_tool::PatchSink::callback(&sink, 0, bytes.data(), static_cast<int32_t>(bytes.size()), SINK_WRITE);
}

int32_t seekTo(zentap_tool::PatchSink& sink, int32_t offset) {
    SeekRequest request{offset, 0, 0};
    return zentap_tool::PatchSink::callback(&sink, 0, &request, sizeof request, SINK_SEEK);
}

TEST(PatchSink, WritesWhatDiffersAsTheLastWriteLeftIt) {
    TempDir dir;
    const std::string path = dir.file("file");
    fill(path, 1000, 7);
    zentap_tool::PatchSink sink;
    std::string problem;
    ASSERT_TRUE(sink.open(path, problem)) << problem;
    const uint8_t date[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sink.setOverride(500, date);
    ASSERT_EQ(zentap_tool::PatchSink::callback(&sink, 0, nullptr, 0, SINK_OPEN), 0);
    std::vector<uint8_t> expected(900, 7);
    // A provisional size at 4, later put right to what the file holds.
    std::vector<uint8_t> first(600, 7);
    first[4] = 0;
    EXPECT_EQ(write(sink, first), 600);
    std::vector<uint8_t> second(300, 7);
    second[150] = 9;  // at 750
    EXPECT_EQ(write(sink, second), 300);
    expected[750] = 9;
    for (int i = 0; i < 8; ++i) expected[500 + i] = date[i];
    EXPECT_EQ(seekTo(sink, 4), 0);
    EXPECT_EQ(write(sink, {7}), 1);
    ASSERT_TRUE(sink.apply(800, problem)) << problem;
    EXPECT_TRUE(readFileBytes(path) == expected) << "shortened to 900 bytes, the date and one byte changed";
    EXPECT_EQ(sink.bytesWritten(), 8u + 1u) << "the override and the byte at 750 only";
    EXPECT_EQ(sink.outputSize(), 900u);
}

TEST(PatchSink, GivesUpBeforeWritingWhenTooMuchWouldChange) {
    TempDir dir;
    const std::string path = dir.file("file");
    fill(path, 1 << 20, 0);
    zentap_tool::PatchSink sink;
    std::string problem;
    ASSERT_TRUE(sink.open(path, problem)) << problem;
    const std::vector<uint8_t> chunk(1 << 20, 0xFF);
    size_t sent = 0;
    while (!sink.overflowed() && sent <= 2 * zentap_tool::PatchSink::kMostHeld) {
        ASSERT_EQ(write(sink, chunk), 1 << 20) << "every write is taken";
        sent += chunk.size();
    }
    EXPECT_TRUE(sink.overflowed());
    EXPECT_EQ(sink.overflowOffset(), zentap_tool::PatchSink::kMostHeld);
    EXPECT_EQ(sink.bytesDiffering(), 0u) << "what differed is forgotten";
    EXPECT_EQ(write(sink, chunk), 1 << 20) << "taken and dropped, so that the recorder's stop completes";
    EXPECT_TRUE(readFileBytes(path) == std::vector<uint8_t>(1 << 20, 0)) << "the file is untouched";
}

}  // namespace
