// The qrf recorder when its file fails it: a write that fails or falls short
// in the middle of a recording, at stop, and a block that would take the
// file past the 32-bit sizes of the format. The file left behind must always
// read whole: records without a gap, every index entry on a record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "qrf_test_helpers.h"
#include "zentap/qrf_reader.hpp"

namespace {

using qrftest::Block;
using qrftest::Recorder;

constexpr int kKeyEvery = 10;

// Recordings whose records fill the sink's buffers in few or many pieces.
struct Shape {
    const char* name;
    int blocks;
    uint32_t video;      // video bytes of block 0, growing by `growth` a block
    uint32_t growth;
    std::vector<uint32_t> cycle;  // or video bytes of the blocks in turn
};
const Shape kShapes[] = {
    {"camera frames of 2.9-4.5 KB", 120, 2600, 13, {}},
    {"records of 336 bytes", 3000, 0, 0, {}},
    {"records of 336 B to 1 MB", 40, 0, 0, {0, 1048576, 2700, 80000, 0, 300000, 65000}},
};

std::vector<Block> blocks(const Shape& shape) {
    std::vector<Block> out;
    for (int k = 0; k < shape.blocks; ++k) {
        const uint32_t video = shape.cycle.empty() ? shape.video + shape.growth * static_cast<uint32_t>(k)
                                                   : shape.cycle[static_cast<size_t>(k) % shape.cycle.size()];
        out.push_back(makeFrameBlock(video, 320, 40 * static_cast<uint32_t>(k), k % kKeyEvery == 0));
    }
    return out;
}

// What a failed write may take with it besides the blocks from the failing
// one on: the record the file holds only the start of, and after it what
// waits in the sink (staged and in the file's block buffer).
constexpr size_t kMostLost = QRF_STAGING_SIZE + QRF_FILE_BLOCK_SIZE;

size_t bytesOf(const std::vector<Block>& sent, size_t from, size_t to) {
    size_t bytes = 0;
    for (size_t k = from; k < to; ++k) bytes += sent[k].size();
    return bytes;
}

// The blocks whose records lie whole in the first `inFile` bytes.
size_t wholeRecords(const std::vector<Block>& sent, uint64_t inFile) {
    uint64_t end = QRF_HEADER_SIZE;
    size_t whole = 0;
    while (whole < sent.size() && end + sent[whole].size() <= inFile) end += sent[whole++].size();
    return whole;
}

// The timestamps of the records the reader finds in the file.
std::vector<uint32_t> recordedTimes(const std::string& path) {
    zentap::qrf::Reader reader;
    const zentap::qrf::Error opened = reader.open(path);
    EXPECT_TRUE(opened.ok()) << opened.message;
    std::vector<uint32_t> times;
    zentap::qrf::Frame frame;
    zentap::qrf::Error error;
    while (reader.next(frame, &error)) times.push_back(frame.header.timestamp);
    EXPECT_TRUE(error.ok()) << error.message;
    return times;
}

// The reader opens only a complete file whose header, records and index
// agree.
bool opensComplete(const std::string& path) {
    zentap::qrf::Reader reader;
    return reader.open(path).ok();
}

class QrfWriteFailureTest : public ::testing::Test {
protected:
    void TearDown() override { Platform_clearFileFaults(); }
    TempDir dir_;
};

// The failed write is reported, the records it lost and the blocks up to the
// next key frame are given up (each reported), and the recording resumes with
// that key frame where the last whole record ends. Every record the file
// held whole before the failing call is kept. For every write of the
// recording, failing or falling short.
TEST_F(QrfWriteFailureTest, AFailedWriteResumesAtTheNextKeyFrameWithoutAGap) {
    for (const Shape& shape : kShapes) {
        const std::vector<Block> sent = blocks(shape);
        const int count = shape.blocks;
        int cases = 0;
        for (const bool shortWrite : {false, true}) {
            for (int skip = 1; ; ++skip) {  // write 0 is the provisional header
                SCOPED_TRACE(testing::Message() << shape.name << ": " << (shortWrite ? "short" : "failed") << " write "
                                                << skip);
                const std::string path = dir_.file("w.qrf");
                Recorder recorder;
                recorder.configure(path);
                ASSERT_EQ(recorder.start(), 1);
                Platform_failFileCall(PLATFORM_FILE_WRITE, skip - 1, shortWrite);  // the header went before
                std::vector<int32_t> results;
                std::vector<uint64_t> inFile;  // bytes in the file before each block, then before stop
                for (const Block& block : sent) {
                    inFile.push_back(QrfFileSink_inFile(recorder.get()));
                    results.push_back(recorder.put(block));
                }
                inFile.push_back(QrfFileSink_inFile(recorder.get()));
                const int32_t stopped = recorder.stop();
                const bool fired = !Platform_fileFaultPending(PLATFORM_FILE_WRITE);
                Platform_clearFileFaults();

                int failed = -1;
                for (int k = 0; k < count; ++k) {
                    if (results[k] < 0 && failed < 0) failed = k;
                }
                if (!fired) {  // every write of the recording has failed once
                    EXPECT_TRUE(opensComplete(path));
                    break;
                }
                if (failed < 0) {
                    // The fault hit a write of stop: blocks answered 0 did not
                    // all reach the file, so it keeps its provisional header
                    // (a final one would make a complete file without them)
                    // and recovery keeps the records that reached it.
                    if (stopped == 0) {
                        // Only the final header's write failed, and went in
                        // once more from the beginning.
                        EXPECT_TRUE(opensComplete(path));
                        EXPECT_EQ(recordedTimes(path).size(), static_cast<size_t>(count)) << "nothing was lost";
                        ++cases;
                        continue;
                    }
                    EXPECT_FALSE(opensComplete(path)) << "a complete file without frames that were taken";
                    zentap::qrf::RecoveryReport report;
                    const zentap::qrf::Error repaired = zentap::qrf::repairInPlace(path, &report);
                    ASSERT_TRUE(repaired.ok()) << repaired.message;
                    EXPECT_TRUE(report.wasProvisional);
                    const std::vector<uint32_t> times = recordedTimes(path);
                    size_t kept = 0;
                    while (kept < times.size() && times[kept] == 40u * kept) ++kept;
                    EXPECT_EQ(kept, times.size());
                    EXPECT_GE(kept, wholeRecords(sent, inFile.back()));
                    ++cases;
                    continue;
                }
                EXPECT_TRUE(opensComplete(path));
                const std::vector<uint32_t> times = recordedTimes(path);
                size_t kept = 0;
                while (kept < times.size() && times[kept] == 40u * kept) ++kept;
                ++cases;
                EXPECT_EQ(stopped, 0);
                EXPECT_EQ(results[failed], SINK_ERR_WRITE);
                int resume = failed + 1;
                while (resume < count && resume % kKeyEvery != 0) {
                    EXPECT_EQ(results[resume], QRF_ERR_RESYNC) << "block " << resume;
                    ++resume;
                }
                for (int k = resume; k < count; ++k) EXPECT_EQ(results[k], 0) << "block " << k;
                // Whole records up to some block before the failure, then every
                // block from the key frame on.
                EXPECT_LE(kept, static_cast<size_t>(failed));
                EXPECT_GE(kept, wholeRecords(sent, inFile[static_cast<size_t>(failed)]));
                EXPECT_LE(bytesOf(sent, std::min(kept + 1, static_cast<size_t>(failed)), static_cast<size_t>(failed)),
                          kMostLost)
                    << "kept " << kept;
                ASSERT_EQ(times.size() - kept, static_cast<size_t>(count - resume));
                for (int k = resume; k < count; ++k) EXPECT_EQ(times[kept + (k - resume)], 40u * k);
            }
        }
        EXPECT_GT(cases, 4) << shape.name;
    }
}

// A write that keeps failing at stop: the file keeps its provisional header
// and the records that reached it, and recovery completes it.
TEST_F(QrfWriteFailureTest, AnIndexThatCannotBeWrittenLeavesARecoverableFile) {
    const std::string path = dir_.file("stop.qrf");
    Recorder recorder;
    recorder.configure(path);
    ASSERT_EQ(recorder.start(), 1);
    const std::vector<Block> sent = blocks(kShapes[0]);
    for (const Block& block : sent) ASSERT_EQ(recorder.put(block), 0);
    Platform_failFileCall(PLATFORM_FILE_SEEK, 0);
    Platform_failFileCall(PLATFORM_FILE_WRITE, 1);  // the second try fails too
    EXPECT_LT(recorder.stop(), 0);
    Platform_clearFileFaults();
    EXPECT_FALSE(opensComplete(path)) << "interrupted";
    zentap::qrf::RecoveryReport report;
    const zentap::qrf::Error repaired = zentap::qrf::repairInPlace(path, &report);
    ASSERT_TRUE(repaired.ok()) << repaired.message;
    EXPECT_TRUE(report.wasProvisional);
    EXPECT_GT(report.recordsKept, 0u);
    EXPECT_TRUE(opensComplete(path));
    const std::vector<uint32_t> times = recordedTimes(path);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 40u * i);
}

// A process that dies after a failed write and before stop: what it left on
// disk recovers to the records the file holds whole, each as it was sent.
// The failed write stored half of a 1 MB record; the records after it reach
// the file in whole file blocks, the first ending on a boundary inside that
// half.
TEST_F(QrfWriteFailureTest, AFileCutOffAfterAFailedWriteRecoversToWholeRecordsAsSent) {
    const std::string path = dir_.file("torn.qrf");
    Recorder recorder;
    recorder.configure(path);
    ASSERT_EQ(recorder.start(), 1);
    std::vector<Block> sent = {makeFrameBlock(1000, 320, 0, true), makeFrameBlock(1u << 20, 320, 40, false)};
    ASSERT_EQ(recorder.put(sent[0]), 0);
    Platform_failFileCall(PLATFORM_FILE_WRITE, 0, true);
    ASSERT_EQ(recorder.put(sent[1]), SINK_ERR_WRITE);
    for (uint32_t k = 2; QrfFileSink_inFile(recorder.get()) < QRF_FILE_BLOCK_SIZE; ++k) {
        sent.push_back(makeFrameBlock(2700, 320, 40 * k, k == 2));
        ASSERT_EQ(recorder.put(sent.back()), 0);
    }
    const std::vector<uint8_t> onDisk = readFileBytes(path);
    ASSERT_TRUE(writeFileBytes(dir_.file("cut.qrf"), onDisk));
    zentap::qrf::RecoveryReport report;
    const zentap::qrf::Error recovered = zentap::qrf::recoverFile(dir_.file("cut.qrf"), dir_.file("new.qrf"), &report);
    ASSERT_TRUE(recovered.ok()) << recovered.message;

    // The first block and the records from the key frame on that end within
    // the first file block.
    std::vector<Block> whole = {sent[0]};
    uint64_t end = QRF_HEADER_SIZE + sent[0].size();
    for (size_t k = 2; k < sent.size() && end + sent[k].size() <= QRF_FILE_BLOCK_SIZE; ++k) {
        whole.push_back(sent[k]);
        end += sent[k].size();
    }
    EXPECT_EQ(report.recordsKept, whole.size());
    EXPECT_EQ(readFileBytes(dir_.file("new.qrf")), qrftest::recordFile(dir_.file("expected.qrf"), whole));
}

// Sizes and offsets of the format are 32-bit: a block is refused when it and
// the index stop writes behind it would not end below 4 GiB. A refused block
// takes none of the room: a block that fits it exactly still goes in.
TEST_F(QrfWriteFailureTest, ABlockThatWouldPassFourGibIsRefused) {
    struct Case {
        const char* what;
        uint32_t room;  // bytes left below 2^32 - 1, index head and one entry counted
        bool keyFrame;
        int32_t result;
    };
    const uint32_t block = 100;
    const Case cases[] = {
        {"fits exactly", block, false, 0},
        {"one byte over", block - 1, false, QRF_ERR_FILE_FULL},
        {"a key frame needs room for its index entry too", block, true, QRF_ERR_FILE_FULL},
        {"a key frame with that room", block + 8, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder;
        recorder.configure(dir_.file("big.qrf"));
        ASSERT_EQ(recorder.start(), 1);
        ASSERT_EQ(recorder.put(makeFrameBlock(10, 0, 0, true)), 0);
        // Stand in for the 4 GiB already written.
        const uint32_t written = recorder->written;
        recorder->written = UINT32_MAX - (QRF_INDEX_HEAD_SIZE + QRF_INDEX_ENTRY_SIZE) - c.room;
        EXPECT_EQ(recorder.put(makeFrameBlock(block - FRAME_HEADER_SIZE, 0, 40, c.keyFrame)), c.result);
        if (c.result != 0) {
            EXPECT_EQ(recorder.put(makeFrameBlock(c.room - FRAME_HEADER_SIZE, 0, 40, false)), 0)
                << "the refused block counted nothing";
            EXPECT_EQ(recorder.put(makeFrameBlock(0, 0, 80, false)), QRF_ERR_FILE_FULL) << "and that one filled it";
        }
        recorder->written = written;
        recorder.stop();
    }
}

}  // namespace
