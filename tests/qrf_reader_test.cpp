// Reading qrf files back: round trips of real recordings, seeking by key
// frame, and a table of malformed files that must be refused cleanly.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "qrf_test_helpers.h"
#include "zentap/qrf_reader.hpp"

namespace {

using qrftest::Block;
namespace qrf = zentap::qrf;

// Copies the viewed bytes so that comparisons are by content rather than by pointer. A view of
// size 0 gives an empty vector.
std::vector<uint8_t> bytesOf(const qrf::ByteView& view) {
    return std::vector<uint8_t>(view.data, view.data + view.size);
}

// Key frames at 1000, 1200 and 1400; a block of audio only; a payload larger
// than the reader's file window; prefix and spare values carried through.
std::vector<Block> sampleBlocks() {
    std::vector<Block> blocks;
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t timestamp = 1000 + 40 * i;
        // True for i = 0, 5 and 10, so the last key frame is followed by one more block, at 1440.
        const bool key = (i % 5) == 0;
        // Block 3 has no video, but its odd number gives it 160 bytes of audio. Block 7 carries
        // the large payload.
        const uint32_t video = i == 3 ? 0 : (i == 7 ? 300000 : 200 + 37 * i);
        const uint16_t audio = static_cast<uint16_t>(i % 2 ? 160 : 0);
        blocks.push_back(makeFrameBlock(video, audio, timestamp, key, -1, static_cast<uint8_t>(0xA0 + i), 0xC0DE0000 + i,
                                        static_cast<uint8_t>(i)));
    }
    return blocks;
}

// Expects the cursor at the first record and reads through to the end. Records lie back to back
// from 128, each as long as its block, so the expected offset is a running sum. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void expectFramesMatch(qrf::Reader& reader, const std::vector<Block>& blocks) {
    qrf::Frame frame;
    uint32_t offset = 128;
    for (const Block& block : blocks) {
        ASSERT_TRUE(reader.next(frame));
        const FrameBlockView sent = FrameBlock_parse(block.data());
        EXPECT_EQ(frame.offset, offset);
        EXPECT_EQ(frame.header.prefix, sent.prefix);
        EXPECT_EQ(frame.header.timestamp, sent.timestamp);
        EXPECT_EQ(frame.header.keyFrameFlag, sent.keyFrameFlag);
        EXPECT_EQ(frame.header.spare, sent.spare);
        EXPECT_EQ(bytesOf(frame.video), std::vector<uint8_t>(sent.video, sent.video + sent.videoLength));
        EXPECT_EQ(bytesOf(frame.audio), std::vector<uint8_t>(sent.audio, sent.audio + sent.audioLength));
        // The whole record in one piece is the frame block as sent, ready to be sent again.
        EXPECT_EQ(bytesOf(frame.record), block);
        // The video view must point into the record itself, just after the frame header, and not
        // at a separate copy.
        EXPECT_EQ(frame.video.data, frame.record.data + qrf::kFrameHeaderSize);
        offset += static_cast<uint32_t>(block.size());
    }
    // The end of the recording and a read failure both make next return false. Only the error
    // tells them apart, and it must be ok here.
    qrf::Error error;
    EXPECT_FALSE(reader.next(frame, &error));
    EXPECT_TRUE(error.ok());
}

TEST(QrfReader, ReadsBackEveryFieldAndFrameOfARecordingFromFileAndMemory) {
    TempDir dir;
    const std::vector<Block> blocks = sampleBlocks();
    const std::vector<uint8_t> file = qrftest::recordFile(dir.file("a.qrf"), blocks);
    // The expected index is worked out from the blocks alone, not from the file, so that a mistake
    // shared by recorder and reader would still show.
    std::vector<qrf::IndexEntry> index;
    uint32_t offset = 128;
    for (const Block& block : blocks) {
        // Byte 14 of a block is its key frame flag and bytes 8 to 11 its timestamp. Only key
        // frames get an entry. When the loop ends, offset is just past the last record, which is
        // where the index must begin.
        if (block[14] != 0) index.push_back({offset, Bytes_getLe32(&block[8])});
        offset += static_cast<uint32_t>(block.size());
    }

    // Both ways of opening must give the same header, index and frames. The vector stays alive and
    // unchanged while the reader works on its memory.
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        qrf::Reader reader;
        const qrf::Error error =
            fromMemory ? reader.openMemory(file.data(), file.size()) : reader.open(dir.file("a.qrf"));
        ASSERT_TRUE(error.ok()) << error.message;
        const qrf::Header& h = reader.header();
        // The tag is four bytes without a terminator, so the length has to be given.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.tag), 4), "F0HG");
        EXPECT_EQ(h.fileSize, file.size());
        EXPECT_EQ(h.indexOffset, offset);
        EXPECT_EQ(h.firstTimestamp, 1000u);
        EXPECT_EQ(h.lastTimestamp, 1440u);
        // The last timestamp less the first, 1440 - 1000. The time for which the last frame is
        // shown is not included.
        EXPECT_EQ(h.duration, 440u);
        EXPECT_EQ(h.startTime.year, 2026);
        EXPECT_EQ(h.startTime.dayOfWeek, 3);
        EXPECT_EQ(h.startTime.second, 30);
        EXPECT_EQ(h.audio.channels, 1u);
        EXPECT_EQ(h.audio.sampleRate, 8000u);
        EXPECT_EQ(h.audio.bitRate, 64000u);
        EXPECT_EQ(h.audio.bitsPerSample, 16u);
        EXPECT_EQ(h.video.width, 1280u);
        EXPECT_EQ(h.video.height, 720u);
        EXPECT_EQ(reader.frameCount(), blocks.size());
        EXPECT_EQ(reader.index(), index);
        expectFramesMatch(reader, blocks);
        // The first pass has left the cursor at the end. After rewind the second pass must start
        // at offset 128 again and find the same frames.
        reader.rewind();
        expectFramesMatch(reader, blocks);
    }
}

TEST(QrfReader, SeekFindsTheLastIndexedFrameAtOrBeforeATimestamp) {
    TempDir dir;
    const std::vector<Block> blocks = sampleBlocks();
    qrftest::recordFile(dir.file("a.qrf"), blocks);
    qrf::Reader reader;
    ASSERT_TRUE(reader.open(dir.file("a.qrf")).ok());
    ASSERT_EQ(reader.index().size(), 3u);  // 1000, 1200, 1400

    struct Case {
        uint32_t timestamp;
        size_t entry;  // index entry expected
    };
    // Each boundary is tried from both sides: 1199 still belongs to the entry at 1000, while 1200
    // finds its own. A timestamp beyond the recording gives the last entry, not an error.
    for (const Case& c : {Case{1000, 0}, Case{1199, 0}, Case{1200, 1}, Case{1399, 1}, Case{1400, 2},
                          Case{0xFFFFFFFF, 2}}) {
        qrf::IndexEntry found{};
        const qrf::Error error = reader.seek(c.timestamp, &found);
        ASSERT_TRUE(error.ok()) << c.timestamp << ": " << error.message;
        EXPECT_EQ(found, reader.index()[c.entry]) << c.timestamp;
        qrf::Frame frame;
        ASSERT_TRUE(reader.next(frame));
        EXPECT_EQ(frame.offset, found.offset);
        EXPECT_EQ(frame.header.timestamp, found.timestamp);
        EXPECT_NE(frame.header.keyFrameFlag, 0);
    }
    qrf::Frame frame;
    // Seeking to 1200 and reading one frame puts the cursor before the frame at 1240. Since 999
    // lies before the first entry there is nothing to find, and the next read must return 1240.
    ASSERT_TRUE(reader.seek(1200).ok());
    ASSERT_TRUE(reader.next(frame));
    EXPECT_EQ(reader.seek(999).code, qrf::ErrorCode::NotFound);
    ASSERT_TRUE(reader.next(frame)) << "a failed seek leaves the cursor where it was";
    EXPECT_EQ(frame.header.timestamp, 1240u);
}

// The worked three-block file: records at 128, 1144, 1980, index at 2816.
std::vector<uint8_t> workedFile(const TempDir& dir) {
    // Each record takes 16 bytes of header plus its payload: 128 + 1016 = 1144, then 1144 + 836 =
    // 1980, then 1980 + 836 = 2816. The index adds a head of 16 bytes and one entry of 8, since
    // only the first block is a key frame, for 2840 bytes in all.
    return qrftest::recordFile(dir.file("w.qrf"), {makeFrameBlock(1000, 0, 1000, true),
                                                  makeFrameBlock(500, 320, 1040, false),
                                                  makeFrameBlock(500, 320, 1080, false)});
}

struct MalformedCase {
    const char* name;
    // Changes a fresh copy of the worked file in place, and may also change its length.
    std::function<void(std::vector<uint8_t>&)> damage;
    qrf::ErrorCode code;
    bool acceptUntagged;
};

// Writes a little-endian value; at + 4 must not pass the end of the file. Offsets used below: 0
// tag, 4 frame header size, 8 file size, 16 first record, 20 index offset. In the index, 2816 is
// the head size, 2820 the entry count, 2832 the first entry's record offset and 2836 its
// timestamp.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) { Bytes_putLe32(&f[at], v); }

// Several values sit just past a limit or wrap in 32 bits. Index offset 2825 leaves 15 bytes, one
// too few for the head. 0xFFFFFFF8 + 16 wraps to 8, and 0x20000001 entries of 8 bytes also wrap to
// 8, the size of the one real entry, so a check in 32-bit arithmetic would accept them. With a
// zero tag allowed, the frame header size of 16 is what gets the file refused.
const MalformedCase kMalformed[] = {
    {"empty", [](std::vector<uint8_t>& f) { f.clear(); }, qrf::ErrorCode::TooShort, false},
    {"cut inside the header", [](std::vector<uint8_t>& f) { f.resize(127); }, qrf::ErrorCode::TooShort, false},
    {"wrong tag", [](std::vector<uint8_t>& f) { f[3] = 'X'; }, qrf::ErrorCode::BadTag, false},
    {"zero tag", [](std::vector<uint8_t>& f) { put32(f, 0, 0); }, qrf::ErrorCode::BadTag, false},
    {"zero tag but size 16", [](std::vector<uint8_t>& f) { put32(f, 0, 0); }, qrf::ErrorCode::BadFrameHeaderSize,
     true},
    {"frame header size 17", [](std::vector<uint8_t>& f) { put32(f, 4, 17); }, qrf::ErrorCode::BadFrameHeaderSize,
     false},
    {"first record not at 128", [](std::vector<uint8_t>& f) { put32(f, 16, 0); }, qrf::ErrorCode::BadRecordOffset,
     false},
    {"provisional header",
     [](std::vector<uint8_t>& f) {
         // With file size and index offset both zero, the answer must be Incomplete rather than a
         // size mismatch, so that a caller can tell an unfinished recording from a damaged one.
         put32(f, 8, 0);
         put32(f, 20, 0);
     },
     qrf::ErrorCode::Incomplete, false},
    {"size one more than the file", [](std::vector<uint8_t>& f) { put32(f, 8, 2841); }, qrf::ErrorCode::SizeMismatch,
     false},
    {"file cut inside the index", [](std::vector<uint8_t>& f) { f.resize(2839); }, qrf::ErrorCode::SizeMismatch,
     false},
    {"index offset inside the header", [](std::vector<uint8_t>& f) { put32(f, 20, 100); },
     qrf::ErrorCode::BadIndexOffset, false},
    {"index offset too near the end", [](std::vector<uint8_t>& f) { put32(f, 20, 2825); },
     qrf::ErrorCode::BadIndexOffset, false},
    {"index offset far past the end", [](std::vector<uint8_t>& f) { put32(f, 20, 0xFFFFFFF8u); },
     qrf::ErrorCode::BadIndexOffset, false},
    {"index head size 15", [](std::vector<uint8_t>& f) { put32(f, 2816, 15); }, qrf::ErrorCode::BadIndexHead, false},
    {"entry count 2", [](std::vector<uint8_t>& f) { put32(f, 2820, 2); }, qrf::ErrorCode::BadIndexCount, false},
    {"entry count 0", [](std::vector<uint8_t>& f) { put32(f, 2820, 0); }, qrf::ErrorCode::BadIndexCount, false},
    {"entry count that wraps", [](std::vector<uint8_t>& f) { put32(f, 2820, 0x20000001u); },
     qrf::ErrorCode::BadIndexCount, false},
    {"entry count over 25600 filling the file",
     [](std::vector<uint8_t>& f) {
         // The file is really made long enough for 25601 entries and its size field is set to
         // match. The length checks therefore hold, and only the limit of 25600 entries is left to
         // refuse it.
         f.resize(2816 + 16 + 8 * 25601);
         put32(f, 8, static_cast<uint32_t>(f.size()));
         put32(f, 2820, 25601);
     },
     qrf::ErrorCode::BadIndexCount, false},
    {"video length past the end of the file", [](std::vector<uint8_t>& f) { put32(f, 128 + 4, 0xFFFFFFF0u); },
     qrf::ErrorCode::RecordOverrun, false},
    {"last record one byte longer", [](std::vector<uint8_t>& f) { put32(f, 1980 + 4, 501); },
     qrf::ErrorCode::RecordOverrun, false},
    {"last record one byte shorter", [](std::vector<uint8_t>& f) { put32(f, 1980 + 4, 499); },
     qrf::ErrorCode::RecordOverrun, false},
    {"index entry inside a record", [](std::vector<uint8_t>& f) { put32(f, 2832, 129); },
     qrf::ErrorCode::BadIndexEntry, false},
    {"index entry with another timestamp", [](std::vector<uint8_t>& f) { put32(f, 2836, 999); },
     qrf::ErrorCode::BadIndexEntry, false},
    {"index entry at the index itself", [](std::vector<uint8_t>& f) { put32(f, 2832, 2816); },
     qrf::ErrorCode::BadIndexEntry, false},
};

TEST(QrfReader, MalformedFilesAreRefusedWithTheirOwnError) {
    TempDir dir;
    const std::vector<uint8_t> good = workedFile(dir);
    // The table's offsets are fixed numbers that fit only this layout. If the recorder's output
    // changes length, the test stops here instead of reporting misleading errors for the cases.
    ASSERT_EQ(good.size(), 2840u);
    for (const MalformedCase& c : kMalformed) {
        SCOPED_TRACE(c.name);
        // Damage starts from the good file each time, so that cases do not add up. Shrinking this
        // vector keeps its old capacity, which is why the reader is given another copy.
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        qrf::ReadOptions options;
        options.acceptUntagged = c.acceptUntagged;
        // An exact-size heap copy, so that any read past the end is caught by
        // the address sanitizer.
        std::vector<uint8_t> exact(bad);
        qrf::Reader reader;
        const qrf::Error fromMemory = reader.openMemory(exact.data(), exact.size(), options);
        EXPECT_EQ(fromMemory.code, c.code) << qrf::errorName(fromMemory.code) << ": " << fromMemory.message;
        EXPECT_FALSE(fromMemory.message.empty());
        // A refused open must leave the reader closed, with no frame to be had from it, even where
        // the damage lies in the index and the header had already been read.
        EXPECT_FALSE(reader.isOpen());
        qrf::Frame frame;
        EXPECT_FALSE(reader.next(frame));

        ASSERT_TRUE(writeFileBytes(dir.file("bad.qrf"), bad));
        // The same reader is used again after its failed open, and the file route must give the
        // same code as the memory route.
        const qrf::Error fromFile = reader.open(dir.file("bad.qrf"), options);
        EXPECT_EQ(fromFile.code, c.code) << fromFile.message;
    }
    qrf::Reader reader;
    // A path that does not exist has its own code, distinct from that of an empty file, which is
    // TooShort.
    EXPECT_EQ(reader.open(dir.file("none.qrf")).code, qrf::ErrorCode::OpenFailed);
    EXPECT_STREQ(qrf::errorName(qrf::ErrorCode::RecordOverrun), "record-overrun");
}

}  // namespace
