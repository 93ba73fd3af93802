// Recovery of interrupted qrf recordings: the longest run of whole records is
// kept and completed exactly as the recorder would have completed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "qrf_test_helpers.h"
#include "zentap/qrf_reader.hpp"

namespace {

using qrftest::Block;
using qrftest::Recorder;
namespace qrf = zentap::qrf;

// Key frames first and fourth; the third block carries audio only.
std::vector<Block> sampleBlocks() {
    // A block is a 16-byte record header followed by its video and audio bytes, so these are 716,
    // 476, 176, 1076, 266 and 296 bytes long. Behind the 128-byte file header they start at 128,
    // 844, 1320, 1496, 2572 and 2838, and the last ends at 3134.
    return {makeFrameBlock(700, 0, 5000, true),   makeFrameBlock(300, 160, 5040, false),
            makeFrameBlock(0, 160, 5080, false),  makeFrameBlock(900, 160, 5120, true),
            makeFrameBlock(250, 0, 5160, false),  makeFrameBlock(120, 160, 5200, false)};
}

// What the recorder leaves on disk when it is cut off after `blocks`: its
// provisional header followed by the blocks.
std::vector<uint8_t> interruptedImage(const TempDir& dir, const std::vector<Block>& blocks) {
    Recorder recorder;
    recorder.configure(dir.file("provisional.qrf"));
    recorder.start();
    // Read between start and stop: start has already put the provisional header on disk, and stop
    // would complete the file with a final one.
    std::vector<uint8_t> image = readFileBytes(dir.file("provisional.qrf"));
    recorder.stop();
    // Appended by hand because the recorder holds bytes back until the file reaches a multiple of
    // 262144; the few thousand bytes of the sample would still be in memory, not on disk.
    for (const Block& block : blocks) image.insert(image.end(), block.begin(), block.end());
    return image;
}

// Each cut is recovered from memory and compared byte for byte with a file the recorder makes from
// the blocks that lie whole before the cut. The recorder thus defines the expected header and
// index, and the test needs no layout of its own.
TEST(QrfRecovery, ACutRecordingKeepsItsLongestValidPrefixWithTheRecordersIndex) {
    TempDir dir;
    const std::vector<Block> blocks = sampleBlocks();
    const std::vector<uint8_t> image = interruptedImage(dir, blocks);
    // Checks the fixture itself: a file size of zero belongs to the provisional header, which the
    // wasProvisional expectation below depends on.
    ASSERT_EQ(Bytes_getLe32(&image[QRF_HDR_FILE_SIZE]), 0u);

    // Cuts at every record boundary, one byte either side, inside each
    // record header and in the middle of each payload.
    std::vector<size_t> cuts;
    size_t boundary = 128;
    for (const Block& block : blocks) {
        // For the first block this gives 127, 128, 129, 143 and 486. Adding 15 stops one byte
        // short of a whole record header. Half a block is at least 88 bytes here, so that cut
        // falls behind the header, in the payload.
        for (size_t cut : {boundary - 1, boundary, boundary + 1, boundary + 15, boundary + block.size() / 2}) {
            cuts.push_back(cut);
        }
        boundary += block.size();
    }
    cuts.push_back(boundary - 1);
    cuts.push_back(boundary);  // just before where the index would have gone

    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<uint8_t> damaged(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<Block> kept;
        size_t end = 128;
        // Works out the expected prefix independently of the recovery code. A block counts when it
        // ends at or before the cut: a cut at 843 keeps nothing and leaves end at 128, a cut at
        // 844 keeps the first block.
        for (const Block& block : blocks) {
            if (end + block.size() > cut) break;
            kept.push_back(block);
            end += block.size();
        }
        const std::vector<uint8_t> expected = qrftest::recordFile(dir.file("expected.qrf"), kept);

        std::vector<uint8_t> out;
        qrf::RecoveryReport report;
        const qrf::Error error = qrf::recoverMemory(damaged.data(), damaged.size(), out, &report);
        // Just the cut at 127 gets here. One byte more, at 128, is a whole header without records,
        // and that must be recovered as an empty recording.
        if (cut < 128) {
            EXPECT_EQ(error.code, qrf::ErrorCode::TooShort);
            continue;
        }
        ASSERT_TRUE(error.ok()) << error.message;
        EXPECT_EQ(out, expected);
        EXPECT_FALSE(report.wasComplete);
        EXPECT_TRUE(report.wasProvisional);
        EXPECT_EQ(report.recordsKept, kept.size());
        // Counts records without the file header. For the cut at 843 no record bytes are kept and
        // 715 are dropped.
        EXPECT_EQ(report.recordBytesKept, end - 128);
        EXPECT_EQ(report.bytesDropped, cut - end);
        // A reason is given exactly when bytes were dropped, so a cut on a record boundary leaves
        // it empty.
        EXPECT_EQ(report.dropReason.empty(), cut == end);
        // The size of the completed file with its index, not of the damaged input.
        EXPECT_EQ(report.fileSize, expected.size());

        qrf::Reader reader;
        ASSERT_TRUE(reader.openMemory(out.data(), out.size()).ok());
        EXPECT_EQ(reader.frameCount(), kept.size());
    }
}

TEST(QrfRecovery, WhatTheRecorderLeftOnDiskIsRecoveredToANewFileOrInPlace) {
    TempDir dir;
    const std::string live = dir.file("live.qrf");
    // With their 16-byte headers the first three blocks take 30016, 30176 and 201824 bytes; with
    // the file header of 128 that is 262144, exactly one file block. Changing any of these lengths
    // moves the point at which the recorder writes.
    const std::vector<Block> blocks = {makeFrameBlock(30000, 0, 0, true), makeFrameBlock(30000, 160, 40, false),
                                       makeFrameBlock(201808, 0, 80, true), makeFrameBlock(500, 160, 120, false)};
    Recorder recorder;
    recorder.configure(live);
    ASSERT_EQ(recorder.start(), 1);
    for (const Block& block : blocks) ASSERT_EQ(recorder.put(block), 0);
    // The first three end on the file's first block boundary (256 KiB), the
    // last block is still staged: the disk holds the first three.
    const std::vector<uint8_t> onDisk = readFileBytes(live);
    // The copy must be taken before stop, which would write out the staged fourth block and
    // complete the file.
    ASSERT_TRUE(writeFileBytes(dir.file("cut.qrf"), onDisk));
    recorder.stop();
    const std::vector<uint8_t> expected =
        qrftest::recordFile(dir.file("expected.qrf"), {blocks[0], blocks[1], blocks[2]});

    qrf::RecoveryReport report;
    qrf::Error error = qrf::recoverFile(dir.file("cut.qrf"), dir.file("new.qrf"), &report);
    ASSERT_TRUE(error.ok()) << error.message;
    EXPECT_EQ(report.recordsKept, 3u);
    // One entry for each key frame among the three records kept, blocks 0 and 2.
    EXPECT_EQ(report.indexEntries, 2u);
    EXPECT_EQ(readFileBytes(dir.file("new.qrf")), expected);
    EXPECT_EQ(readFileBytes(dir.file("cut.qrf")), onDisk) << "the input is not touched";

    // In place, with a truncated record behind the whole ones.
    std::vector<uint8_t> torn = onDisk;
    // The fourth block is 676 bytes long, so these 200 hold its whole header and part of its
    // payload. The header alone must not get the record accepted.
    torn.insert(torn.end(), blocks[3].begin(), blocks[3].begin() + 200);
    ASSERT_TRUE(writeFileBytes(dir.file("torn.qrf"), torn));
    error = qrf::repairInPlace(dir.file("torn.qrf"), &report);
    ASSERT_TRUE(error.ok()) << error.message;
    EXPECT_EQ(report.bytesDropped, 200u);
    EXPECT_EQ(readFileBytes(dir.file("torn.qrf")), expected);

    // By now this file is complete and needs no repair, yet naming the input as the output is
    // still refused.
    EXPECT_EQ(qrf::recoverFile(dir.file("torn.qrf"), dir.file("torn.qrf"), &report).code,
              qrf::ErrorCode::WriteFailed);
}

// Names outside ASCII reach the same file in every step of a repair: read,
// truncated, replaced, compared with the output's name. On Windows the names
// are in the ANSI code page, as fopen takes them; byte 0x80 is the euro sign
// there, which a conversion of another encoding would not give back.
TEST(QrfRecovery, NamesOutsideAsciiAreRepairedWhereTheyLie) {
    TempDir dir;
    const std::vector<Block> blocks = sampleBlocks();
    const std::vector<uint8_t> image = interruptedImage(dir, blocks);
    std::vector<uint8_t> holed = image;
    // The second and third records zeroed: the repair resumes at the fourth,
    // a key frame, and writes the file again beside the input.
    const size_t second = 128 + blocks[0].size();
    // Zeroes bytes 844 to 1495, the 476 and 176 bytes of the second and third records. The file
    // keeps its length, so the later records stay at their offsets.
    std::fill(holed.begin() + static_cast<std::ptrdiff_t>(second),
              holed.begin() + static_cast<std::ptrdiff_t>(second + blocks[1].size() + blocks[2].size()), 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<Block> kept;
    };
    // The two cases need different repairs: the first loses just its tail, the second has to close
    // a hole in the middle, which moves the records behind it forward.
    const Case cases[] = {
        {"cut inside the last record", std::vector<uint8_t>(image.begin(), image.end() - 50),
         {blocks[0], blocks[1], blocks[2], blocks[3], blocks[4]}},
        {"holed", holed, {blocks[0], blocks[3], blocks[4], blocks[5]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> expected = qrftest::recordFile(dir.file("expected.qrf"), c.kept);
        // Holds a valid two-byte UTF-8 sequence and then a lone 0x80, which is not valid UTF-8, so
        // a conversion that assumes UTF-8 cannot carry the name through unchanged.
        const std::string name = dir.file("cam\xc3\xa9ra-\x80.qrf");
        ASSERT_TRUE(writeFileBytes(name, c.bytes));
        qrf::RecoveryReport report;
        EXPECT_EQ(qrf::recoverFile(name, dir.file("cam\xc3\xa9ra-\x80.qrf"), &report).code,
                  qrf::ErrorCode::WriteFailed) << "the input named as the output";
        EXPECT_EQ(readFileBytes(name), c.bytes) << "the input is not touched";
        const qrf::Error error = qrf::repairInPlace(name, &report);
        ASSERT_TRUE(error.ok()) << error.message;
        EXPECT_EQ(readFileBytes(name), expected);
        // Neither kind of repair may leave a file of this name beside the input.
        EXPECT_FALSE(fileExists(name + ".repair"));
    }
}

// All three entry points must recognise a finished recording: in memory and to a new file they
// give back the same bytes, and in place the file keeps its contents.
TEST(QrfRecovery, ACompleteFileIsRecognisedAndLeftAsItIs) {
    TempDir dir;
    const std::vector<uint8_t> file = qrftest::recordFile(dir.file("a.qrf"), sampleBlocks());
    qrf::RecoveryReport report;
    std::vector<uint8_t> out;
    ASSERT_TRUE(qrf::recoverMemory(file.data(), file.size(), out, &report).ok());
    EXPECT_TRUE(report.wasComplete);
    EXPECT_EQ(report.recordsKept, 6u);
    EXPECT_EQ(report.bytesDropped, 0u);
    EXPECT_EQ(out, file);

    ASSERT_TRUE(qrf::repairInPlace(dir.file("a.qrf"), &report).ok());
    EXPECT_TRUE(report.wasComplete);
    EXPECT_EQ(readFileBytes(dir.file("a.qrf")), file);
    ASSERT_TRUE(qrf::recoverFile(dir.file("a.qrf"), dir.file("copy.qrf"), &report).ok());
    EXPECT_EQ(readFileBytes(dir.file("copy.qrf")), file);
}

TEST(QrfRecovery, ADamagedCompleteFileAndAFullIndexAreRebuiltAsRecorded) {
    TempDir dir;
    // More key frames than the index holds.
    std::vector<Block> blocks;
    // Each block is a key frame of 20 bytes, and there are three more than the index can list. The
    // records past the limit must still be kept, though they get no entry.
    for (uint32_t i = 0; i < QRF_MAX_INDEX_ENTRIES + 3; ++i) blocks.push_back(makeFrameBlock(4, 0, i * 40, true));
    const std::vector<uint8_t> file = qrftest::recordFile(dir.file("a.qrf"), blocks);
    // The index follows the last record, so this offset is also where the records end. Keeping
    // just this many bytes cuts the index off cleanly.
    const uint32_t indexOffset = Bytes_getLe32(&file[QRF_HDR_INDEX_OFFSET]);

    struct Damage {
        const char* name;
        size_t keep;           // bytes kept
        bool provisional;      // header reset to its provisional state
        uint32_t indexOffset;  // written over the header's index offset; 0 leaves it
        bool indexHead = false;  // the index block's head size field overwritten
    };
    for (const Damage& d : {Damage{"index cut off, provisional header", indexOffset, true, 0},
                            Damage{"index written, header still provisional", file.size(), true, 0},
                            Damage{"final header, file cut inside the index", file.size() - 5, false, 0},
                            Damage{"final header, index gone", indexOffset, false, 0},
                            Damage{"index head size damaged", file.size(), false, 0, true},
                            Damage{"index offset damaged to name the first record", file.size(), false, 128},
                            Damage{"index offset damaged to name the middle of a record", file.size(), false,
                                   128 + 24 * 10 + 5}}) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> damaged(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(d.keep));
        if (d.provisional) {
            // These five fields are zero until the recorder writes the final header; clearing them
            // turns a finished header back into a provisional one.
            for (size_t field : {QRF_HDR_FILE_SIZE, QRF_HDR_DURATION, QRF_HDR_INDEX_OFFSET,
                                 QRF_HDR_FIRST_TIMESTAMP, QRF_HDR_LAST_TIMESTAMP}) {
                Bytes_putLe32(&damaged[field], 0);
            }
        }
        if (d.indexOffset != 0) Bytes_putLe32(&damaged[QRF_HDR_INDEX_OFFSET], d.indexOffset);
        // Needs the index to be present in the damaged copy, so a case that sets indexHead must
        // keep the whole file.
        if (d.indexHead) Bytes_putLe32(&damaged[indexOffset + QRF_IDX_HEAD_SIZE], 0);
        std::vector<uint8_t> out;
        qrf::RecoveryReport report;
        const qrf::Error error = qrf::recoverMemory(damaged.data(), damaged.size(), out, &report);
        ASSERT_TRUE(error.ok()) << error.message;
        EXPECT_EQ(report.wasProvisional, d.provisional);
        EXPECT_EQ(report.indexEntries, uint32_t{QRF_MAX_INDEX_ENTRIES});
        // Where the index is still behind the records, its bytes must not be counted as one more
        // record.
        EXPECT_EQ(report.recordsKept, blocks.size());
        EXPECT_EQ(out, file);
    }
}

TEST(QrfRecovery, FilesWithoutAUsableHeaderAreNotRecovered) {
    TempDir dir;
    std::vector<uint8_t> image = interruptedImage(dir, sampleBlocks());
    std::vector<uint8_t> out;
    qrf::RecoveryReport report;
    image[0] = 'X';
    EXPECT_EQ(qrf::recoverMemory(image.data(), image.size(), out, &report).code, qrf::ErrorCode::BadTag);
    EXPECT_EQ(qrf::repairInPlace(dir.file("none.qrf"), &report).code, qrf::ErrorCode::OpenFailed);

    // A first record that is no key frame is not what a recorder writes.
    image = interruptedImage(dir, {makeFrameBlock(10, 0, 0, false)});
    // Unlike a bad tag this is no error: the header is usable, so the result is an empty
    // recording. The 26 bytes dropped are the 16-byte record header and 10 bytes of video.
    ASSERT_TRUE(qrf::recoverMemory(image.data(), image.size(), out, &report).ok());
    EXPECT_EQ(report.recordsKept, 0u);
    EXPECT_EQ(report.bytesDropped, 26u);
    EXPECT_EQ(out, qrftest::recordFile(dir.file("empty.qrf"), {}));
}

// Damage inside an interrupted recording: recovery steps over it to the next
// key frame and keeps every whole frame from there on. Key frames are
// records 0, 3 and 6.
TEST(QrfRecovery, AfterUnreadableBytesRecoveryResumesAtTheNextKeyFrame) {
    TempDir dir;
    std::vector<Block> blocks;
    for (uint32_t i = 0; i < 9; ++i) {
        // The lengths differ from block to block, from 253 to 672 bytes, so a frame dropped or
        // joined in the wrong place shows up in the comparison. The records start at 128, 504,
        // 757, 1207, 1534, 2058, 2459, 3057 and 3532, and the image ends at 4204.
        blocks.push_back(makeFrameBlock(200 + 37 * i, i % 2 == 0 ? 160 : 0, 1000 + 40 * i, i % 3 == 0));
    }
    const std::vector<uint8_t> intact = interruptedImage(dir, blocks);
    std::vector<std::ptrdiff_t> starts;
    std::ptrdiff_t at = 128;
    for (const Block& block : blocks) {
        starts.push_back(at);
        at += static_cast<std::ptrdiff_t>(block.size());
    }
    using Starts = std::vector<std::ptrdiff_t>;

    struct Damage {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture anything; the record offsets
        // reach them as an argument.
        void (*apply)(std::vector<uint8_t>& image, const Starts& starts);
        std::vector<size_t> kept;  // indices of the blocks kept
        uint32_t gaps;
    };
    // The kept lists follow from the key frames: whole frames between the damage and the next key
    // frame are given up too, such as record 5 when record 4 is garbage. A gap is a damaged
    // stretch with kept records after it, so a lost tail counts as none.
    const Damage cases[] = {
        {"a hole of zeros from record 1 to inside record 2",
         [](std::vector<uint8_t>& f, const Starts& s) { std::fill(f.begin() + s[1], f.begin() + s[2] + 50, 0); },
         {0, 3, 4, 5, 6, 7, 8}, 1},
        {"records 1 and 2 zeroed whole",
         [](std::vector<uint8_t>& f, const Starts& s) { std::fill(f.begin() + s[1], f.begin() + s[3], 0); },
         {0, 3, 4, 5, 6, 7, 8}, 1},
        {"garbage over the header and payload of record 4",
         [](std::vector<uint8_t>& f, const Starts& s) {
             // A fixed seed gives the same garbage on every run. The 90 bytes cover the record's
             // 16-byte header and the first 74 bytes of its payload.
             uint32_t x = 12345;
             for (std::ptrdiff_t i = s[4]; i < s[4] + 90; ++i) {
                 x = x * 1103515245u + 12345u;
                 f[static_cast<size_t>(i)] = static_cast<uint8_t>(x >> 24);
             }
         },
         {0, 1, 2, 3, 6, 7, 8}, 1},
        {"zeros from record 1 into record 2, whose rest holds two headers that read as records",
         [](std::vector<uint8_t>& f, const Starts& s) {
             std::fill(f.begin() + s[1], f.begin() + s[2] + 50, 0);
             // The first stray block is 36 bytes long, so the second, placed 36 bytes on, follows
             // it directly and the two read as a chain starting with a key frame. Both end well
             // inside record 2, and recovery must pass them by and resume at record 3.
             const Block stray[] = {makeFrameBlock(20, 0, 1100, true), makeFrameBlock(10, 0, 1120, false)};
             std::copy(stray[0].begin(), stray[0].end(), f.begin() + s[2] + 60);
             std::copy(stray[1].begin(), stray[1].end(), f.begin() + s[2] + 60 + 36);
         },
         {0, 3, 4, 5, 6, 7, 8}, 1},
        {"record 2 torn after 30 bytes, the rest follows",
         [](std::vector<uint8_t>& f, const Starts& s) { f.erase(f.begin() + s[2] + 30, f.begin() + s[3]); },
         {0, 1, 3, 4, 5, 6, 7, 8}, 1},
        {"the first record's header overwritten, then record 5 zeroed",
         [](std::vector<uint8_t>& f, const Starts& s) {
             // Records 1 and 2 are untouched but have no key frame before them any more, so they
             // go as well. The two gaps are the one before record 3 and the one left by record 5.
             std::fill(f.begin() + 128, f.begin() + 128 + 16, 0xFF);
             std::fill(f.begin() + s[5], f.begin() + s[6], 0);
         },
         {3, 4, 6, 7, 8}, 2},
        {"a key frame followed by a hole is not taken for the place to resume",
         [](std::vector<uint8_t>& f, const Starts& s) {
             // Record 3 is left whole between two holes. As it is not accepted, everything from
             // record 1 to record 5 makes a single gap.
             std::fill(f.begin() + s[1], f.begin() + s[3], 0);
             std::fill(f.begin() + s[4], f.begin() + s[5], 0);
         },
         {0, 6, 7, 8}, 1},
        {"only zeros after record 0",
         [](std::vector<uint8_t>& f, const Starts& s) { std::fill(f.begin() + s[1], f.end(), 0); },
         {0}, 0},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> damaged = intact;
        d.apply(damaged, starts);
        std::vector<Block> kept;
        for (size_t i : d.kept) kept.push_back(blocks[i]);
        const std::vector<uint8_t> expected = qrftest::recordFile(dir.file("expected.qrf"), kept);

        std::vector<uint8_t> out;
        qrf::RecoveryReport report;
        const qrf::Error error = qrf::recoverMemory(damaged.data(), damaged.size(), out, &report);
        ASSERT_TRUE(error.ok()) << error.message;
        EXPECT_EQ(out, expected) << "the kept frames, joined and indexed as a recorder writes them";
        EXPECT_EQ(report.recordsKept, kept.size());
        EXPECT_EQ(report.gaps, d.gaps);
        EXPECT_EQ(report.fileSize, expected.size());
        // Measured on the damaged size, since one case shortens the image. In the first case 303
        // bytes are zeroed but 703 dropped, because records 1 and 2, of 253 and 450 bytes, are
        // lost whole.
        EXPECT_EQ(report.bytesDropped, damaged.size() - 128 - report.recordBytesKept);
        EXPECT_FALSE(report.dropReason.empty());

        // Opened as recovered, read in place: the records and index of the
        // same file, the damaged one unchanged.
        ASSERT_TRUE(writeFileBytes(dir.file("damaged.qrf"), damaged));
        {
            // The inner scope ends both readers before the damaged file is repaired in place; an
            // open reader could hold the file and hinder its replacement on Windows.
            qrf::Reader recovered, reference;
            const qrf::Error opened = qrf::openRecovered(recovered, dir.file("damaged.qrf"), &report);
            ASSERT_TRUE(opened.ok()) << opened.message;
            ASSERT_TRUE(reference.openMemory(expected.data(), expected.size()).ok());
            // The reader reports the size the recovered file would have, although the file on disk
            // still has its damaged contents.
            EXPECT_EQ(recovered.size(), expected.size());
            EXPECT_EQ(recovered.index(), reference.index());
            EXPECT_EQ(report.recordsKept, kept.size());
            qrf::Frame a, b;
            size_t frames = 0;
            // The reference drives the loop, so a missing frame fails inside it; the check after
            // the loop catches a surplus one.
            while (reference.next(b)) {
                ASSERT_TRUE(recovered.next(a));
                EXPECT_EQ(std::vector<uint8_t>(a.record.data, a.record.data + a.record.size),
                          std::vector<uint8_t>(b.record.data, b.record.data + b.record.size));
                ++frames;
            }
            EXPECT_FALSE(recovered.next(a));
            EXPECT_EQ(frames, kept.size());
        }
        EXPECT_EQ(readFileBytes(dir.file("damaged.qrf")), damaged);
        // In place gives the same file.
        ASSERT_TRUE(qrf::repairInPlace(dir.file("damaged.qrf"), &report).ok());
        EXPECT_EQ(readFileBytes(dir.file("damaged.qrf")), expected);
    }
}

}  // namespace
