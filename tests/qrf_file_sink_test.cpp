// The qrf file sink: when held bytes reach the file, and what happens when
// the file cannot be opened or written.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "qrf_test_helpers.h"
#include "zentap/qrf_reader.hpp"

namespace {

using qrftest::Block;
using qrftest::Recorder;

// A block of exactly `length` bytes (header included).
Block blockOfLength(uint32_t length, uint32_t timestamp, bool keyFrame) {
    return makeFrameBlock(length - FRAME_HEADER_SIZE, 0, timestamp, keyFrame);
}

struct StagingCase {
    const char* name;
    std::vector<uint32_t> lengths;    // block lengths, in order
    std::vector<uint64_t> fileSizes;  // bytes in the file after each block
};

// The file holds the provisional header (128) from start on. The bytes
// handed over wait until they reach a multiple of QRF_FILE_BLOCK_SIZE
// (262144) in the file; then everything up to the last such multiple
// reached is written and the rest waits for the next write or stop.
const StagingCase kStagingCases[] = {
    {"a block well short of the boundary waits", {65535, 16}, {128, 128}},
    {"a block of 64 KiB waits too", {65536}, {128}},
    {"small blocks wait together", {65504, 31, 16}, {128, 128, 128}},
    {"blocks of 64 KiB in all wait", {65504, 32}, {128, 128}},
    {"a large block short of the boundary waits too", {1000, 70000, 16}, {128, 128, 128}},
    {"a block that reaches the boundary writes all before it", {1000, 262144}, {128, 262144}},
    {"a block that ends on the boundary leaves nothing behind", {262144 - 128, 16}, {262144, 262144}},
    {"the bytes past a boundary go with the write that reaches the next", {262144, 262144}, {262144, 524288}},
    {"a block of several boundaries goes out up to its last", {1000000}, {786432}},
};

TEST(QrfFileSink, TheFileIsWrittenInWholeBlocks) {
    static_assert(QRF_FILE_BLOCK_SIZE == 262144, "the table is written for 256 KiB blocks");
    for (const StagingCase& c : kStagingCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("s.qrf");
        std::vector<Block> blocks;
        Recorder recorder;
        recorder.configure(path);
        ASSERT_EQ(recorder.start(), 1);
        EXPECT_EQ(readFileBytes(path).size(), 128u) << "the provisional header is written at once";
        uint64_t handed = 128;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            blocks.push_back(blockOfLength(c.lengths[i], static_cast<uint32_t>(i * 40), i == 0));
            ASSERT_EQ(recorder.put(blocks.back()), 0);
            handed += c.lengths[i];
            EXPECT_EQ(QrfFileSink_pending(recorder.get()), handed - c.fileSizes[i]) << "after block " << i;
            EXPECT_EQ(readFileBytes(path).size(), c.fileSizes[i]) << "after block " << i;
        }
        recorder.stop();

        zentap::qrf::Reader reader;
        ASSERT_TRUE(reader.open(path).ok());
        zentap::qrf::Frame frame;
        for (const Block& block : blocks) {
            ASSERT_TRUE(reader.next(frame));
            EXPECT_EQ(std::vector<uint8_t>(frame.video.data, frame.video.data + frame.video.size),
                      std::vector<uint8_t>(block.begin() + 16, block.end()));
        }
        EXPECT_FALSE(reader.next(frame));
    }
}

TEST(QrfFileSink, AFileThatCannotBeOpenedLeavesTheRecorderIdle) {
    TempDir dir;
    const Block block = makeFrameBlock(100, 0, 0, true);
    Recorder recorder;
    recorder.configure(dir.file("missing/dir/a.qrf"));
    // Idle: blocks are refused as not recording. An index or file kept
    // would be a leak, which the address sanitizer's run reports.
    EXPECT_EQ(recorder.start(), 0);
    EXPECT_EQ(recorder.put(block), QRF_ERR_NOT_STARTED);
    EXPECT_EQ(recorder.stop(), 0);

    // The next start tries again, with the formats still in place.
    FileRecord_setRecordFileName(recorder.get(), dir.file("a.qrf").c_str());
    EXPECT_EQ(recorder.start(), 1);
    EXPECT_EQ(recorder.put(block), 0);
    recorder.stop();
    EXPECT_EQ(readFileBytes(dir.file("a.qrf")), qrftest::recordFile(dir.file("ref.qrf"), {block}));
}

#if defined(__linux__)
// Descriptors the process holds open.
size_t openDescriptors() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// /dev/full opens, but every write to it fails: without its provisional
// header the file holds no recording, so start closes it and stays idle.
TEST(QrfFileSink, AProvisionalHeaderThatCannotBeWrittenRefusesTheStart) {
    Recorder recorder;
    recorder.configure("/dev/full");
    const size_t descriptors = openDescriptors();
    EXPECT_EQ(recorder.start(), 0);
    EXPECT_EQ(openDescriptors(), descriptors) << "the output is closed";
    EXPECT_EQ(recorder.put(blockOfLength(100, 0, true)), QRF_ERR_NOT_STARTED);
    EXPECT_EQ(recorder.stop(), 0);
}

// An index block that cannot be written fails the seek that puts it out,
// before the final header; a close whose final write fails leaves the file
// open, and the recorder still owns it and closes it when it goes.
TEST(QrfFileSink, AnIndexBlockThatCannotBeWrittenIsReportedBeforeTheFinalHeader) {
    QrfRecorder* recorder = static_cast<QrfRecorder*>(QrfFileRecord_create());
    ASSERT_NE(recorder, nullptr);
    FileRecord_setRecordFileName(recorder, "/dev/full");
    const size_t descriptors = openDescriptors();
    ASSERT_EQ(QrfFileRecord_fileSink(recorder, 0, nullptr, 0, SINK_OPEN), 0);
    std::vector<uint8_t> index(QRF_INDEX_BLOCK_CAPACITY, 0);
    // Too large to stage; less than a file block, so it waits in the file's buffer.
    EXPECT_EQ(QrfFileRecord_fileSink(recorder, 0, index.data(), static_cast<int32_t>(index.size()), SINK_WRITE), 0);
    SeekRequest seek{0, 0, 0};
    EXPECT_EQ(QrfFileRecord_fileSink(recorder, 0, &seek, static_cast<int32_t>(sizeof seek), SINK_SEEK), SINK_ERR_WRITE);
    // A write that reaches a block boundary fails at once.
    std::vector<uint8_t> large(QRF_FILE_BLOCK_SIZE * 2, 0);
    EXPECT_EQ(QrfFileRecord_fileSink(recorder, 0, large.data(), static_cast<int32_t>(large.size()), SINK_WRITE),
              SINK_ERR_WRITE);
    uint8_t header[QRF_HEADER_SIZE] = {};
    EXPECT_EQ(QrfFileRecord_fileSink(recorder, 0, header, QRF_HEADER_SIZE, SINK_CLOSE), SINK_ERR_WRITE);
    EXPECT_EQ(openDescriptors(), descriptors + 1) << "a failed close leaves the file open";
    EXPECT_EQ(QrfFileRecord_destroy(recorder), 0);
    EXPECT_EQ(openDescriptors(), descriptors) << "destroy closes it";
}
#endif

}  // namespace
