// The qrf recorder: file layout, key-frame wait, index, length checks and
// the life cycle of recordings.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/builtin_types.h"
#include "api/registry.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "qrf_test_helpers.h"
#include "recording_sink.h"
#include "zentap.h"
#include "zentap/qrf_reader.hpp"

namespace {

using qrftest::Block;
using qrftest::Recorder;

// Joins the parts in the order given, so that a test can state a whole file as header, blocks and
// index. An empty part adds nothing.
std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Header of the three-block recording below: formats (2, 1280, 720, 25) and
// (3, 1, 8000, 16, 64000), started at 2026-12-23 (Wednesday) 10:20:30.
const std::vector<uint8_t> kWorkedHeader = {
    0x46, 0x30, 0x48, 0x47, 0x10, 0x00, 0x00, 0x00,  // "F0HG", 16
    0x18, 0x0B, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00,  // size 2840, duration 80
    0x80, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00,  // first record 128, index at 2816
    0xE8, 0x03, 0x00, 0x00, 0x38, 0x04, 0x00, 0x00,  // first 1000, last 1080
    0xEA, 0x07, 0x0C, 0x00, 0x17, 0x00, 0x03, 0x00,  // 2026, 12, 23, Wednesday
    0x0A, 0x00, 0x14, 0x00, 0x1E, 0x00, 0x00, 0x00,  // 10:20:30, zero
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // zero, 1 channel
    0x40, 0x1F, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x00,  // 8000 Hz, 64000 bit/s
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,  // zero, 16 bits per sample
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // zero
    0x00, 0x05, 0x00, 0x00, 0xD0, 0x02, 0x00, 0x00,  // 1280 x 720
    0, 0, 0, 0, 0, 0, 0, 0,  // zero
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
// Only key frames get an entry, so the three blocks give one. Its offset counts from the start of
// the file, and the first record lies directly behind the 128-byte header.
const std::vector<uint8_t> kWorkedIndex = {
    0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // 16, one entry
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved
    0x80, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,  // (128, 1000)
};

// The blocks take 16 + 1000 = 1016 bytes and twice 16 + 500 + 320 = 836, together 2688. The
// records therefore end at 128 + 2688 = 2816, where the index begins, and its 16 + 8 bytes bring
// the file to 2840. The duration is 1080 - 1000 = 80.
TEST(QrfRecorder, ThreeBlocksThroughTheExportedFunctionsGiveTheWorkedFileByteForByte) {
    Registry_resetForTests();
    Zentap_init();
    RecordHandle* handle = Zentap_create("QRF");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->type, Qrf_recordType());
    TempDir dir;
    const std::string path = dir.file("worked.qrf");
    ASSERT_EQ(Zentap_setRecordFileName(handle, path.c_str()), 0);
    Zentap_setVideoFormat(handle, ZENTAP_VIDEO_H264, 1280, 720, 25);
    Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 16, 64000);
    ASSERT_EQ(Zentap_start(handle, 0, qrftest::kStartTime), 1);
    const Block key = makeFrameBlock(1000, 0, 1000, true, -1, 0, 0x11223344, 0x5A);
    const Block second = makeFrameBlock(500, 320, 1040, false);
    const Block third = makeFrameBlock(500, 320, 1080, false);
    for (const Block* block : {&key, &second, &third}) {
        EXPECT_EQ(Zentap_sendOneFrame(handle, block->data(), static_cast<int32_t>(block->size())), 0);
    }
    // The file is compared only after the stop, because the index and the final header values
    // depend on every block and are not complete before it.
    Zentap_stop(handle);
    Zentap_destroy(handle);
    Registry_resetForTests();

    const std::vector<uint8_t> expected = concat({kWorkedHeader, key, second, third, kWorkedIndex});
    // Checked before the comparison, so that a mistake in the expected parts shows up as such and
    // not as a difference in the recorded file.
    ASSERT_EQ(expected.size(), 2840u);
    EXPECT_EQ(readFileBytes(path), expected);
}

TEST(QrfRecorder, BlocksBeforeTheFirstKeyFrameAreDroppedWithoutTrace) {
    TempDir dir;
    // Neither block is a key frame. Their timestamps would show if one were counted: starting at
    // 900, the duration would be 1080 - 900 = 180 and not 80.
    const std::vector<Block> leading = {makeFrameBlock(300, 50, 900, false), makeFrameBlock(0, 80, 950, false)};
    const std::vector<Block> taken = {makeFrameBlock(400, 0, 1000, true), makeFrameBlock(100, 20, 1040, false),
                                      makeFrameBlock(0, 64, 1050, false), makeFrameBlock(200, 0, 1080, true)};
    Recorder recorder;
    recorder.configure(dir.file("a.qrf"));
    ASSERT_EQ(recorder.start(), 1);
    // A dropped block is answered with 0 like a stored one, so the caller cannot tell from the
    // result that nothing was written.
    for (const Block& block : leading) EXPECT_EQ(recorder.put(block), 0);
    for (const Block& block : taken) EXPECT_EQ(recorder.put(block), 0);
    recorder.stop();

    EXPECT_EQ(readFileBytes(dir.file("a.qrf")), qrftest::recordFile(dir.file("b.qrf"), taken));
    zentap::qrf::Reader reader;
    ASSERT_TRUE(reader.open(dir.file("a.qrf")).ok());
    EXPECT_EQ(reader.frameCount(), 4u);
    EXPECT_EQ(reader.header().firstTimestamp, 1000u);
    EXPECT_EQ(reader.header().duration, 80u);
    // The second key frame lies behind records of 16 + 400 = 416, 16 + 100 + 20 = 136 and 16 + 64
    // = 80 bytes, so at 760. The two blocks between the key frames have no entry.
    const std::vector<zentap::qrf::IndexEntry> index = {{128, 1000}, {128 + 416 + 136 + 80, 1080}};
    EXPECT_EQ(reader.index(), index);
}

TEST(QrfRecorder, ALengthThatDiffersFromTheBlockIsRefusedWithItsMessage) {
    TempDir dir;
    Recorder recorder;
    recorder.configure(dir.file("a.qrf"));
    ASSERT_EQ(recorder.start(), 1);
    const Block block = makeFrameBlock(1000, 0, 1000, true);
    // One too many and one too few: the length has to match exactly, so a longer buffer is refused
    // as well as a shorter one.
    for (int delta : {+1, -1}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(QrfFileRecord_putOneFrame(recorder.get(), block.data(), 1016 + delta), QRF_ERR_LENGTH);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "QrfFileRecord_putOneFrame input error: input len = " + std::to_string(1016 + delta) +
                      ", frame len = 1016\n");
    }
    // Lengths whose 32-bit sum wraps to the argument are still refused.
    Block wrapping = makeFrameBlock(16, 0, 1000, true);
    // The lengths 0xFFFFFFFF and 17 with the 16-byte header make 4294967328, which is 32 in 32
    // bits and equals the argument below. Only a sum formed in a wider type sees the difference,
    // and the message prints that wide sum.
    FrameBlock_writeHeader(wrapping.data(), 0, 0xFFFFFFFFu, 1000, 17, 1, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(QrfFileRecord_putOneFrame(recorder.get(), wrapping.data(), 32), QRF_ERR_LENGTH);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "QrfFileRecord_putOneFrame input error: input len = 32, frame len = 4294967328\n");
    // Too short to hold a header: nothing is read from it.
    testing::internal::CaptureStdout();
    // 15 is one byte less than a header. The null block comes with a length that would hold one,
    // so there the pointer itself has to be checked. The output is captured but not compared.
    EXPECT_EQ(QrfFileRecord_putOneFrame(recorder.get(), block.data(), 15), QRF_ERR_LENGTH);
    EXPECT_EQ(QrfFileRecord_putOneFrame(recorder.get(), nullptr, 16), QRF_ERR_LENGTH);
    testing::internal::GetCapturedStdout();

    // Nothing changed: the key frame is still awaited and is the first record
    // of the file.
    EXPECT_EQ(recorder.put(block), 0);
    recorder.stop();
    EXPECT_EQ(readFileBytes(dir.file("a.qrf")), qrftest::recordFile(dir.file("b.qrf"), {block}));
}

TEST(QrfRecorder, TheIndexStopsAt25600EntriesWhileLaterKeyFramesAreStored) {
    TempDir dir;
    Recorder recorder;
    recorder.configure(dir.file("many.qrf"));
    ASSERT_EQ(recorder.start(), 1);
    // Two key frames more than the index can hold, each an empty block of 16 bytes, so that record
    // offsets are simple multiples of 16.
    const uint32_t blocks = QRF_MAX_INDEX_ENTRIES + 2;
    for (uint32_t i = 0; i < blocks; ++i) ASSERT_EQ(recorder.put(makeFrameBlock(0, 0, i * 40, true)), 0);
    recorder.stop();

    zentap::qrf::Reader reader;
    const zentap::qrf::Error error = reader.open(dir.file("many.qrf"));
    ASSERT_TRUE(error.ok()) << error.message;
    EXPECT_EQ(reader.frameCount(), blocks);
    ASSERT_EQ(reader.index().size(), size_t{QRF_MAX_INDEX_ENTRIES});
    // The last entry belongs to record 25599 and not to the last record of the file: offset 128 +
    // 16 * 25599 = 409712, timestamp 25599 * 40 = 1023960.
    const zentap::qrf::IndexEntry lastEntry{128 + 16 * (QRF_MAX_INDEX_ENTRIES - 1), (QRF_MAX_INDEX_ENTRIES - 1) * 40};
    EXPECT_EQ(reader.index().back(), lastEntry);
    // The header goes on following the blocks after the index is full: the last timestamp is that
    // of record 25601, 1024040.
    EXPECT_EQ(reader.header().lastTimestamp, (blocks - 1) * 40);
    // All 25602 records count here but only 25600 entries: 128 + 409632 + 16 + 204800 = 614576
    // bytes.
    EXPECT_EQ(reader.size(), 128u + 16u * blocks + 16u + 8u * QRF_MAX_INDEX_ENTRIES);
}

TEST(QrfRecorder, StartWhileRecordingCompletesTheFirstFileBeforeOpeningTheNext) {
    TempDir dir;
    const Block block = makeFrameBlock(1000, 0, 1000, true);
    Recorder recorder;
    recorder.configure(dir.file("first.qrf"));
    ASSERT_EQ(recorder.start(), 1);
    ASSERT_EQ(recorder.put(block), 0);
    // The name is changed while the first file is still being recorded. It must take effect only
    // at the next start, so the completion of the first file still goes to first.qrf.
    FileRecord_setRecordFileName(recorder.get(), dir.file("second.qrf").c_str());
    ASSERT_EQ(recorder.start(), 1);
    EXPECT_EQ(readFileBytes(dir.file("first.qrf")), qrftest::recordFile(dir.file("ref.qrf"), {block}));
    // A started recording without blocks has just its 128-byte header on disk; the index is added
    // when the recording is completed.
    EXPECT_EQ(readFileBytes(dir.file("second.qrf")).size(), 128u);

    // With the same name the second file replaces the first.
    ASSERT_EQ(recorder.put(block), 0);
    // The block put above makes this check meaningful: if the old content survived the restart,
    // the file would be longer than a bare header.
    ASSERT_EQ(recorder.start(), 1);
    EXPECT_EQ(readFileBytes(dir.file("second.qrf")).size(), 128u);
}

// The formats are set once; a recorder started again writes them into every
// file, with the fields of each recording fresh.
TEST(QrfRecorder, ARestartKeepsTheTagAndTheFormats) {
    TempDir dir;
    Recorder recorder;
    recorder.configure(dir.file("a.qrf"));
    ASSERT_EQ(recorder.start(), 1);
    // The first recording uses other sizes and an earlier timestamp than the second, so a value
    // carried over from it would be noticed below.
    ASSERT_EQ(recorder.put(makeFrameBlock(10, 4, 500, true)), 0);
    recorder.stop();
    const std::vector<uint8_t> first = readFileBytes(dir.file("a.qrf"));

    FileRecord_setRecordFileName(recorder.get(), dir.file("b.qrf").c_str());
    ASSERT_EQ(recorder.start(), 1);
    ASSERT_EQ(recorder.put(makeFrameBlock(20, 8, 9000, true)), 0);
    ASSERT_EQ(recorder.put(makeFrameBlock(20, 8, 9040, false)), 0);
    recorder.stop();
    const std::vector<uint8_t> second = readFileBytes(dir.file("b.qrf"));
    // Two records of 16 + 20 + 8 = 44 bytes, and an index of 16 + 8 because only the first of them
    // is a key frame: 240 bytes in all.
    ASSERT_EQ(second.size(), 128u + 2 * 44u + 24u);
    EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 8),
              std::vector<uint8_t>(first.begin(), first.begin() + 8))
        << "tag and frame header size";
    // Bytes 48 to 95 hold the audio and video parameters. The range between the two comparisons is
    // left out because it holds sizes, timestamps and the start time, which belong to each
    // recording.
    EXPECT_EQ(std::vector<uint8_t>(second.begin() + 48, second.begin() + 96),
              std::vector<uint8_t>(first.begin() + 48, first.begin() + 96))
        << "stream parameters";

    zentap::qrf::Reader reader;
    ASSERT_TRUE(reader.open(dir.file("b.qrf")).ok());
    EXPECT_EQ(reader.frameCount(), 2u);
    EXPECT_EQ(reader.header().video.width, 1280u);
    EXPECT_EQ(reader.header().audio.sampleRate, 8000u);
    // Both values come from the second recording alone: had the 500 of the first one stayed, the
    // duration would be 8540 instead of 9040 - 9000 = 40.
    EXPECT_EQ(reader.header().firstTimestamp, 9000u);
    EXPECT_EQ(reader.header().duration, 40u);
}

// Formats never set leave the tag and the stream parameters zero.
TEST(QrfRecorder, ARecordingWithoutFormatsHasZerosForTagAndSize16) {
    TempDir dir;
    // The recorder is created directly so that no format is set on it. This test therefore has to
    // stop and destroy it itself.
    QrfRecorder* recorder = static_cast<QrfRecorder*>(QrfFileRecord_create());
    FileRecord_setRecordFileName(recorder, dir.file("a.qrf").c_str());
    ASSERT_EQ(QrfFileRecord_start(recorder, 0, qrftest::kStartTime), 1);
    const Block block = makeFrameBlock(10, 4, 500, true);
    ASSERT_EQ(QrfFileRecord_putOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())), 0);
    QrfFileRecord_stop(recorder);
    QrfFileRecord_destroy(recorder);

    const std::vector<uint8_t> file = readFileBytes(dir.file("a.qrf"));
    ASSERT_EQ(file.size(), 128u + 30u + 24u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 48, file.begin() + 128), std::vector<uint8_t>(80, 0));
    // Size and start time do not depend on the formats and are filled in all the same: 128 + 30 +
    // 24 = 182.
    EXPECT_EQ(Bytes_getLe32(&file[QRF_HDR_FILE_SIZE]), 182u);
    EXPECT_EQ(Bytes_getLe16(&file[QRF_HDR_START_TIME]), 2026u);

    zentap::qrf::Reader reader;
    // The reader insists on the tag unless told otherwise, so such a file opens only with
    // acceptUntagged. The same reader can be used again after the refused open.
    EXPECT_EQ(reader.open(dir.file("a.qrf")).code, zentap::qrf::ErrorCode::BadTag);
    zentap::qrf::ReadOptions untagged;
    untagged.acceptUntagged = true;
    EXPECT_TRUE(reader.open(dir.file("a.qrf"), untagged).ok());
    EXPECT_EQ(reader.frameCount(), 1u);
}

// Stands in for the system clock. The fields are in the order of the header: year, month, day,
// weekday (5 is Friday), hour, minute, second.
PlatformLocalTime fixedLocalTime() { return PlatformLocalTime{2031, 2, 28, 5, 23, 59, 58}; }

TEST(QrfRecorder, StartTimeIsCopiedUncheckedAndNullStampsTheLocalTime) {
    TempDir dir;
    Recorder recorder;
    recorder.configure(dir.file("a.qrf"));
    // Month 13 and hour 25 are impossible on purpose: start neither rejects nor corrects them, so
    // a caller has to pass a sensible time itself.
    const uint16_t odd[7] = {0xFFFF, 13, 99, 7, 25, 61, 61};
    ASSERT_EQ(QrfFileRecord_start(recorder.get(), 0, odd), 1);
    recorder.stop();
    std::vector<uint8_t> file = readFileBytes(dir.file("a.qrf"));
    // Without any block the file is the header and an index head without entries, 128 + 16.
    ASSERT_EQ(file.size(), 144u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Bytes_getLe16(&file[32 + 2 * i]), odd[i]) << i;

    Platform_setLocalClock(fixedLocalTime);
    recorder.setFormats();
    ASSERT_EQ(QrfFileRecord_start(recorder.get(), 0, nullptr), 1);
    recorder.stop();
    // The replaced clock is not tied to this recorder, so it is taken out again before the test
    // goes on.
    Platform_setLocalClock(nullptr);
    file = readFileBytes(dir.file("a.qrf"));
    // The eighth value is the zero that fills up the 16 bytes of the start time, which has only
    // seven fields.
    const uint16_t stamped[8] = {2031, 2, 28, 5, 23, 59, 58, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Bytes_getLe16(&file[32 + 2 * i]), stamped[i]) << i;
}

// A recorder without the validity tag (destroyed, or memory that was never
// one) is refused like a null one and its memory is left as it was.
TEST(QrfRecorder, AForeignRecorderIsRefusedAndLeftAlone) {
    QrfRecorder* foreign = static_cast<QrfRecorder*>(std::calloc(1, sizeof(QrfRecorder)));
    ASSERT_NE(foreign, nullptr);
    // A single bit differs from the valid tag, so the tag has to be compared as a whole.
    foreign->validityTag = QRF_VALIDITY_TAG ^ 1u;
    std::vector<uint8_t> before(sizeof(QrfRecorder));
    std::memcpy(before.data(), foreign, before.size());
    const Block block = makeFrameBlock(10, 0, 0, true);
    EXPECT_EQ(QrfFileRecord_start(foreign, 0, nullptr), QRF_ERR_INVALID);
    // The length is right for the block, 16 + 10 = 26, so the refusal can only be due to the
    // recorder.
    EXPECT_EQ(QrfFileRecord_putOneFrame(foreign, block.data(), 26), QRF_ERR_INVALID);
    EXPECT_EQ(QrfFileRecord_stop(foreign), QRF_ERR_INVALID);
    EXPECT_EQ(QrfFileRecord_destroy(foreign), QRF_ERR_INVALID);
    // The setters return nothing; that they were refused shows only in the memory comparison
    // below.
    QrfFileRecord_setVideoFormat(foreign, 1, 2, 3, 4);
    QrfFileRecord_setAudioFormat(foreign, 1, 2, 3, 4, 5);
    EXPECT_EQ(std::memcmp(before.data(), foreign, before.size()), 0);
    // The refused destroy did not release the memory, so it still belongs to the test.
    std::free(foreign);

    // A valid recorder that is not recording is no error for stop, unlike a foreign one.
    Recorder idle;
    EXPECT_EQ(idle.stop(), 0) << "stop while idle";
}

// Without memory for the index or for the file's buffer the start is
// refused before the file is opened: the file just completed stays whole.
TEST(QrfRecorder, NoMemoryAtStartRefusesTheStartAfterCompletingTheRunningFile) {
    TempDir dir;
    const Block block = makeFrameBlock(100, 0, 0, true);
    // Recorded before any allocation is made to fail, so that the reference itself is not
    // affected.
    const std::vector<uint8_t> expected = qrftest::recordFile(dir.file("ref.qrf"), {block});
    for (const int skip : {0, 1}) {  // the index, then the file's buffer
        SCOPED_TRACE(testing::Message() << "allocation " << skip);
        Recorder recorder;
        recorder.configure(dir.file("a.qrf"));
        ASSERT_EQ(recorder.start(), 1);
        ASSERT_EQ(recorder.put(block), 0);
        Platform_failNextAllocations(1, skip);
        EXPECT_EQ(recorder.start(), QRF_ERR_NO_MEMORY);
        // Disarms the failure in case start did not use it up; otherwise it could hit a later
        // allocation.
        Platform_failNextAllocations(0);
        // After the refused start the recorder is idle. The block gets an error here, not the 0 of
        // a block dropped while waiting for a key frame.
        EXPECT_EQ(recorder.put(block), QRF_ERR_NOT_STARTED);
        EXPECT_EQ(readFileBytes(dir.file("a.qrf")), expected);
        ASSERT_EQ(recorder.start(), 1) << "the next start goes through";
        ASSERT_EQ(recorder.put(block), 0);
        EXPECT_EQ(recorder.stop(), 0);
        EXPECT_EQ(readFileBytes(dir.file("a.qrf")), expected);
    }

    // With no memory for the recorder itself there is no object to carry an error code, so create
    // answers with null.
    Platform_failNextAllocations(1);
    EXPECT_EQ(QrfFileRecord_create(), nullptr);
}

}  // namespace
