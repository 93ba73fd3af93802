// The layout of the public structures as a client compiler sees them, fixed
// at compile time. The library is loaded by 32-bit Windows programs: there a
// RecordType is eleven 4-byte words and a RecordHandle two; the same checks,
// in words, hold the 64-bit layout of the Linux build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/frame_block.h"
#include "zentap.h"

namespace {

constexpr size_t kWord = sizeof(void*);
static_assert(kWord == 4 || kWord == 8, "pointers of 4 or 8 bytes");
static_assert(sizeof(SinkCallback) == kWord, "a function pointer is one word");

// RecordType: the name, nine operations and the registry link, one word each.
static_assert(sizeof(RecordType) == 11 * kWord, "RecordType is eleven words");
static_assert(offsetof(RecordType, name) == 0 * kWord, "name first");
static_assert(offsetof(RecordType, create) == 1 * kWord, "create second");
static_assert(offsetof(RecordType, destroy) == 2 * kWord, "destroy");
static_assert(offsetof(RecordType, setRecordFileName) == 3 * kWord, "setRecordFileName");
static_assert(offsetof(RecordType, setVideoFormat) == 4 * kWord, "setVideoFormat");
static_assert(offsetof(RecordType, setAudioFormat) == 5 * kWord, "setAudioFormat");
static_assert(offsetof(RecordType, setCallBackFun) == 6 * kWord, "setCallBackFun");
static_assert(offsetof(RecordType, start) == 7 * kWord, "start");
static_assert(offsetof(RecordType, stop) == 8 * kWord, "stop");
static_assert(offsetof(RecordType, sendOneFrame) == 9 * kWord, "sendOneFrame");
static_assert(offsetof(RecordType, next) == 10 * kWord, "next last");

static_assert(sizeof(RecordHandle) == 2 * kWord, "RecordHandle is two words");
static_assert(offsetof(RecordHandle, instance) == kWord, "instance after type");

// The frame block header and the seek request are the same on every platform.
static_assert(sizeof(FrameBlock) == FRAME_HEADER_SIZE && FRAME_HEADER_SIZE == 16, "16-byte frame header");
static_assert(offsetof(FrameBlock, prefix) == 0, "prefix");
static_assert(offsetof(FrameBlock, videoLength) == 4, "videoLength");
static_assert(offsetof(FrameBlock, timestamp) == 8, "timestamp");
static_assert(offsetof(FrameBlock, audioLength) == 12, "audioLength");
static_assert(offsetof(FrameBlock, keyFrameFlag) == 14, "keyFrameFlag");
static_assert(offsetof(FrameBlock, spare) == 15, "spare");
static_assert(sizeof(SeekRequest) == 12, "12-byte seek request");
static_assert(offsetof(SeekRequest, whence) == 4 && offsetof(SeekRequest, position) == 8, "seek fields");

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(RecordType) == 44, "32-bit Windows: RecordType of 44 bytes");
static_assert(sizeof(RecordHandle) == 8, "32-bit Windows: RecordHandle of 8 bytes");
#endif

// A header filled in through the client's struct reads back field by field
// through the library's little-endian parser.
TEST(CLayout, AFrameBlockStructIsTheHeaderTheLibraryParses) {
    FrameBlock header{};
    header.prefix = 0x11223344;
    header.videoLength = 0x1A0A;
    header.timestamp = 0xCAFEF00D;
    header.audioLength = 0x0140;
    header.keyFrameFlag = 1;
    header.spare = 0x5A;
    std::vector<uint8_t> block(FRAME_HEADER_SIZE + header.videoLength + header.audioLength);
    std::memcpy(block.data(), &header, FRAME_HEADER_SIZE);
    const FrameBlockView view = FrameBlock_parse(block.data());
    EXPECT_EQ(view.prefix, header.prefix);
    EXPECT_EQ(view.videoLength, header.videoLength);
    EXPECT_EQ(view.timestamp, header.timestamp);
    EXPECT_EQ(view.audioLength, header.audioLength);
    EXPECT_EQ(view.keyFrameFlag, header.keyFrameFlag);
    EXPECT_EQ(view.spare, header.spare);
    EXPECT_EQ(view.video, block.data() + FRAME_HEADER_SIZE);
    EXPECT_EQ(view.audio, block.data() + FRAME_HEADER_SIZE + 0x1A0A);
}

}  // namespace
