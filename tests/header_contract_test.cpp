// The contract every built-in record type keeps, checked through the exported
// functions and the record-type descriptor: one row of expectations per type,
// the same one the per-type table of include/zentap.h gives, so that the
// header and the behaviour cannot drift apart and a new record type gets the
// whole contract by adding its row.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "frame_builder.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/memory.h"
#include "recording_sink.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

// The documented numbers are part of the binary interface.
static_assert(ZENTAP_VIDEO_MPEG4 == 1 && ZENTAP_VIDEO_H264 == 2 && ZENTAP_AUDIO_ALAW == 3, "type codes");
static_assert(ZENTAP_STREAM_AUDIO == 1 && ZENTAP_STREAM_VIDEO == 2, "stream-mask bits");
static_assert(ZENTAP_OK == 0 && ZENTAP_STARTED == 1 && ZENTAP_ERR_REFUSED == -1, "success and refusal");

using Block = std::vector<uint8_t>;

struct TypeRow {
    const char* name;
    int32_t startWhileRecording;  // result of a second start
    int32_t startAfterStop;
    int32_t sendBeforeStart;
    int32_t sendWaitingForKeyFrame;
    int32_t sendNullBlock;
    int32_t blockLengthRefused;  // a length argument that does not match the block's header
    int32_t shortBlockWhileIdle;  // the same before start: the length is checked first, or not at all
    int32_t nullRecorder;         // start, stop and destroy of a null recorder
    int32_t nullRecorderSend;
    bool usesCallersSink;
    size_t longestName;  // bytes without the NUL
};

const TypeRow kTypes[] = {
    {"asf", ZENTAP_STARTED, ZENTAP_STARTED, ZENTAP_OK, ZENTAP_OK, ZENTAP_ERR_REFUSED, ZENTAP_ERR_BLOCK_LENGTH,
     ZENTAP_ERR_BLOCK_LENGTH, ZENTAP_OK, ZENTAP_ERR_REFUSED, true, 255},
    {"avi", ZENTAP_OK, ZENTAP_OK, ZENTAP_ERR_REFUSED, ZENTAP_ERR_REFUSED, ZENTAP_ERR_REFUSED,
     ZENTAP_ERR_BLOCK_LENGTH, ZENTAP_ERR_BLOCK_LENGTH, ZENTAP_OK, ZENTAP_ERR_REFUSED, true, 511},
    {"qrf", ZENTAP_STARTED, ZENTAP_STARTED, ZENTAP_ERR_QRF_NOT_STARTED, ZENTAP_OK, ZENTAP_ERR_QRF_LENGTH,
     ZENTAP_ERR_QRF_LENGTH, ZENTAP_ERR_QRF_NOT_STARTED, ZENTAP_ERR_QRF_INVALID, ZENTAP_ERR_QRF_INVALID, false,
     255},
};

void PrintTo(const TypeRow& row, std::ostream* out) { *out << row.name; }

// Both wall clocks fixed, so that two recordings of the same blocks give the
// same bytes (the asf creation date, the qrf local start time).
uint64_t fixedUtc() { return Platform_unixToFileTime(1767225600); }
PlatformLocalTime fixedLocal() { return PlatformLocalTime{2026, 1, 1, 4, 0, 0, 0}; }

Block key(uint32_t timestamp) { return makeFrameBlock(600, 320, timestamp, true); }
Block delta(uint32_t timestamp) { return makeFrameBlock(300, 320, timestamp, false); }

class Contract : public ::testing::TestWithParam<TypeRow> {
protected:
    void SetUp() override {
        Platform_setUtcClock(fixedUtc);
        Platform_setLocalClock(fixedLocal);
        Zentap_init();
        handle_ = newRecorder();
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override {
        Zentap_destroy(handle_);
        Platform_setUtcClock(nullptr);
        Platform_setLocalClock(nullptr);
    }

    RecordHandle* newRecorder() const {
        RecordHandle* handle = Zentap_create(GetParam().name);
        if (handle != nullptr) {
            Zentap_setVideoFormat(handle, ZENTAP_VIDEO_H264, 320, 240, 25);
            Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        }
        return handle;
    }

    std::string path(const std::string& base) const { return dir_.file(base + "." + GetParam().name); }

    static int32_t send(RecordHandle* handle, const Block& block) {
        return Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size()));
    }
    int32_t send(const Block& block) { return send(handle_, block); }

    // The file a fresh recorder writes for `blocks`, from start to stop.
    std::vector<uint8_t> reference(const std::vector<Block>& blocks, const std::string& base) const {
        RecordHandle* handle = newRecorder();
        const std::string file = path(base);
        EXPECT_EQ(Zentap_setRecordFileName(handle, file.c_str()), 0);
        EXPECT_EQ(Zentap_start(handle, 0, nullptr), ZENTAP_STARTED);
        for (const Block& block : blocks) EXPECT_EQ(send(handle, block), ZENTAP_OK);
        Zentap_stop(handle);
        Zentap_destroy(handle);
        return readFileBytes(file);
    }

    TempDir dir_;
    RecordHandle* handle_ = nullptr;
};

// A handle whose recorder is null reaches the type's operations, which
// refuse it and touch nothing; the descriptor's slots say the same.
TEST_P(Contract, ANullRecorderIsRefusedEverywhere) {
    const TypeRow& row = GetParam();
    RecordType* type = handle_->type;
    EXPECT_STREQ(type->name, row.name);
    std::string upperName = row.name;
    for (char& c : upperName) c = static_cast<char>(c - 'a' + 'A');
    RecordHandle* upper = Zentap_create(upperName.c_str());
    ASSERT_NE(upper, nullptr) << "type names ignore ASCII case";
    EXPECT_EQ(upper->type, type);
    Zentap_destroy(upper);

    RecordHandle* bare = static_cast<RecordHandle*>(Platform_allocate(sizeof(RecordHandle)));
    ASSERT_NE(bare, nullptr);
    bare->type = type;
    bare->instance = nullptr;
    const Block block = key(0);
    RecordingSink sink;
    EXPECT_EQ(Zentap_setRecordFileName(bare, "x"), ZENTAP_ERR_REFUSED);
    Zentap_setVideoFormat(bare, ZENTAP_VIDEO_H264, 320, 240, 25);
    Zentap_setAudioFormat(bare, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    Zentap_setCallBackFun(bare, RecordingSink::callback, &sink, 0);
    EXPECT_EQ(Zentap_start(bare, 0, nullptr), row.nullRecorder);
    EXPECT_EQ(send(bare, block), row.nullRecorderSend);
    EXPECT_EQ(Zentap_sendOneFrame(bare, nullptr, 0), row.nullRecorderSend);
    Zentap_stop(bare);
    Zentap_destroy(bare);  // frees the handle, asks the type to destroy a null recorder
    EXPECT_TRUE(sink.calls.empty());

    EXPECT_EQ(type->stop(nullptr), row.nullRecorder);
    EXPECT_EQ(type->destroy(nullptr), row.nullRecorder);
    EXPECT_EQ(type->setCallBackFun(nullptr, RecordingSink::callback, &sink, 0), nullptr);
}

// Without memory for the handle create gives null; without memory for the
// recorder it gives a handle without one, which every call refuses as the
// null recorder's row says, touching no sink.
TEST_P(Contract, CreateWithoutMemoryGivesNullOrAHandleThatRefusesEverything) {
    const TypeRow& row = GetParam();
    Platform_failNextAllocations(1);
    EXPECT_EQ(Zentap_create(row.name), nullptr);
    Platform_failNextAllocations(1, 1);
    RecordHandle* handle = Zentap_create(row.name);
    Platform_failNextAllocations(0);
    ASSERT_NE(handle, nullptr);
    RecordingSink sink;
    Zentap_setCallBackFun(handle, RecordingSink::callback, &sink, 0);
    Zentap_setVideoFormat(handle, ZENTAP_VIDEO_H264, 320, 240, 25);
    EXPECT_EQ(Zentap_setRecordFileName(handle, path("a").c_str()), ZENTAP_ERR_REFUSED);
    EXPECT_EQ(Zentap_start(handle, 0, nullptr), row.nullRecorder);
    EXPECT_EQ(send(handle, key(0)), row.nullRecorderSend);
    Zentap_stop(handle);
    Zentap_destroy(handle);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_FALSE(fileExists(path("a")));
}

TEST_P(Contract, StartAndSendResultsFollowTheTable) {
    const TypeRow& row = GetParam();
    ASSERT_EQ(Zentap_setRecordFileName(handle_, path("a").c_str()), 0);
    EXPECT_EQ(send(key(0)), row.sendBeforeStart) << "a block before start";

    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    EXPECT_EQ(Zentap_sendOneFrame(handle_, nullptr, 0), row.sendNullBlock) << "a null block";
    EXPECT_EQ(Zentap_sendOneFrame(handle_, nullptr, 100), row.sendNullBlock) << "a null block with a length";
    EXPECT_EQ(send(delta(0)), row.sendWaitingForKeyFrame) << "a delta frame before the first key frame";
    EXPECT_EQ(send(key(40)), ZENTAP_OK);
    EXPECT_EQ(send(delta(80)), ZENTAP_OK);

    EXPECT_EQ(Zentap_start(handle_, 0, nullptr), row.startWhileRecording) << "start while recording";
    if (row.startWhileRecording == ZENTAP_STARTED) {
        // A new recording, which waits for its own first key frame.
        EXPECT_EQ(send(delta(120)), row.sendWaitingForKeyFrame);
        EXPECT_EQ(send(key(160)), ZENTAP_OK);
    } else {
        EXPECT_EQ(send(delta(120)), ZENTAP_OK) << "the running recording goes on";
    }
    Zentap_stop(handle_);
    EXPECT_EQ(Zentap_start(handle_, 0, nullptr), row.startAfterStop) << "start after stop";
    Zentap_stop(handle_);
}

// Blocks before start and before the first key frame are dropped whole,
// audio included: the file is the one of a recording that never got them.
TEST_P(Contract, BlocksBeforeTheFirstKeyFrameLeaveNoTrace) {
    const TypeRow& row = GetParam();
    const std::vector<Block> taken = {key(1000), delta(1040), makeFrameBlock(0, 320, 1080, false), key(1120)};
    const std::string file = path("lead");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    EXPECT_EQ(send(key(900)), row.sendBeforeStart);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    for (const Block& lead : {delta(920), makeFrameBlock(0, 320, 960, false)}) {
        EXPECT_EQ(send(lead), row.sendWaitingForKeyFrame);
    }
    for (const Block& block : taken) EXPECT_EQ(send(block), ZENTAP_OK);
    Zentap_stop(handle_);
    const std::vector<uint8_t> bytes = readFileBytes(file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, reference(taken, "clean"));
}

// A start that cannot open its output is refused and leaves the recorder
// idle: blocks get the idle result and nothing of them reaches the next file.
TEST_P(Contract, AnOutputThatCannotBeOpenedIsNotStarted) {
    const TypeRow& row = GetParam();
    RecordHandle* unnamed = newRecorder();
    EXPECT_EQ(Zentap_start(unnamed, 0, nullptr), ZENTAP_OK) << "no file name at all";
    Zentap_destroy(unnamed);

    ASSERT_EQ(Zentap_setRecordFileName(handle_, (dir_.path() + "/missing/x").c_str()), 0);
    EXPECT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_OK);
    EXPECT_EQ(send(key(0)), row.sendBeforeStart) << "a block after the failed start";
    Zentap_stop(handle_);
    const std::string file = path("later");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED) << "a later start tries again";
    EXPECT_EQ(send(key(40)), ZENTAP_OK);
    Zentap_stop(handle_);
    EXPECT_EQ(readFileBytes(file), reference({key(40)}, "clean"));
}

// Only -1 from SINK_OPEN means "not opened": then nothing is written or
// closed. Any other result is an open output. A type that ignores the
// caller's sink records to its file whatever the sink would answer.
TEST_P(Contract, OnlyMinusOneFromTheSinksOpenRefusesTheStart) {
    const bool usesSink = GetParam().usesCallersSink;
    for (const int32_t openResult : {-1, -2, 5}) {
        SCOPED_TRACE(openResult);
        RecordHandle* handle = newRecorder();
        RecordingSink sink;
        sink.result = [openResult](const SinkCall& c, size_t) { return c.op == SINK_OPEN ? openResult : 0; };
        Zentap_setRecordFileName(handle, path("open").c_str());
        Zentap_setCallBackFun(handle, RecordingSink::callback, &sink, 0);
        const bool opened = openResult != -1 || !usesSink;
        EXPECT_EQ(Zentap_start(handle, 0, nullptr), opened ? ZENTAP_STARTED : ZENTAP_OK);
        EXPECT_EQ(send(handle, key(0)), opened ? ZENTAP_OK : GetParam().sendBeforeStart);
        Zentap_stop(handle);
        Zentap_destroy(handle);
        EXPECT_EQ(sink.opens, usesSink ? 1 : 0);
        EXPECT_EQ(sink.count(SINK_WRITE) > 0, usesSink && opened);
        EXPECT_EQ(sink.closes, usesSink && opened ? 1 : 0) << "an output that never opened is not closed";
    }
}

// A second start either completes the running file exactly as stop does
// before it opens the next (asf, qrf), or is refused and leaves the running
// recording untouched (avi).
TEST_P(Contract, ASecondStartCompletesTheRunningFileOrLeavesItAlone) {
    const TypeRow& row = GetParam();
    const std::string first = path("first");
    const std::string second = path("second");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, first.c_str()), 0);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    ASSERT_EQ(send(key(0)), ZENTAP_OK);
    ASSERT_EQ(Zentap_setRecordFileName(handle_, second.c_str()), 0);
    if (row.startWhileRecording == ZENTAP_STARTED) {
        ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
        EXPECT_EQ(readFileBytes(first), reference({key(0)}, "ref")) << "completed before the next opened";
        ASSERT_EQ(send(key(0)), ZENTAP_OK);
        Zentap_stop(handle_);
        EXPECT_EQ(readFileBytes(second), readFileBytes(first));
    } else {
        EXPECT_EQ(Zentap_start(handle_, 0, nullptr), row.startWhileRecording);
        ASSERT_EQ(send(delta(40)), ZENTAP_OK);
        Zentap_stop(handle_);
        EXPECT_FALSE(fileExists(second));
        EXPECT_EQ(readFileBytes(first), reference({key(0), delta(40)}, "ref"));
    }

    // Through a caller's sink: the first output is closed before the next opens.
    if (!row.usesCallersSink || row.startWhileRecording != ZENTAP_STARTED) return;
    RecordingSink sink;
    Zentap_setCallBackFun(handle_, RecordingSink::callback, &sink, 0);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    ASSERT_EQ(send(key(0)), ZENTAP_OK);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    std::vector<uint32_t> opens;
    for (const SinkCall& call : sink.calls) {
        if (call.op == SINK_OPEN || call.op == SINK_CLOSE) opens.push_back(call.op);
    }
    EXPECT_EQ(opens, (std::vector<uint32_t>{SINK_OPEN, SINK_CLOSE, SINK_OPEN}));
    Zentap_stop(handle_);
}

// Stop completes the file once; a second stop, and a start on a stopped
// recorder that does not record again, leave it as it is.
TEST_P(Contract, AStoppedRecorderChangesNothingUnlessStartedAgain) {
    const TypeRow& row = GetParam();
    const std::string file = path("stopped");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    Zentap_stop(handle_);
    EXPECT_FALSE(fileExists(file)) << "stop while idle";
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    ASSERT_EQ(send(key(0)), ZENTAP_OK);
    Zentap_stop(handle_);
    const std::vector<uint8_t> completed = readFileBytes(file);
    EXPECT_EQ(completed, reference({key(0)}, "ref"));
    Zentap_stop(handle_);
    EXPECT_EQ(readFileBytes(file), completed) << "a second stop";

    EXPECT_EQ(Zentap_start(handle_, 0, nullptr), row.startAfterStop);
    if (row.startAfterStop == ZENTAP_STARTED) {
        EXPECT_EQ(send(delta(40)), row.sendWaitingForKeyFrame) << "the new file waits for a key frame";
        EXPECT_EQ(send(key(80)), ZENTAP_OK);
        Zentap_stop(handle_);
        EXPECT_EQ(readFileBytes(file), reference({key(80)}, "ref")) << "a new file in its place";
    } else {
        EXPECT_EQ(send(key(80)), row.sendBeforeStart);
        Zentap_stop(handle_);
        EXPECT_EQ(readFileBytes(file), completed);
    }
}

TEST_P(Contract, FileNameLimitIsTheTypesOwnAndARefusedNameKeepsTheOld) {
    const size_t longest = GetParam().longestName;
    EXPECT_EQ(Zentap_setRecordFileName(handle_, std::string(longest, 'n').c_str()), 0);
    EXPECT_EQ(Zentap_setRecordFileName(handle_, std::string(longest + 1, 'n').c_str()), ZENTAP_ERR_REFUSED);
    EXPECT_EQ(Zentap_setRecordFileName(handle_, nullptr), ZENTAP_ERR_REFUSED);
    EXPECT_EQ(Zentap_setRecordFileName(nullptr, "x"), ZENTAP_ERR_REFUSED);

    const std::string kept = path("kept");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, kept.c_str()), 0);
    const std::string tooLong = dir_.path() + "/" + std::string(longest, 'n');
    EXPECT_EQ(Zentap_setRecordFileName(handle_, tooLong.c_str()), ZENTAP_ERR_REFUSED);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    Zentap_stop(handle_);
    EXPECT_TRUE(fileExists(kept));
}

// A caller's sink gets every byte, its user pointer and the low 16 bits of
// its user value on every call, and only seeks from the beginning in a small
// recording; a null sink brings back the type's file. The qrf type ignores
// a caller's sink, before and during a recording.
TEST_P(Contract, CallersSinkIsUsedOrIgnoredAndANullSinkRestoresTheFile) {
    RecordingSink sink;
    const std::string file = path("own");
    const std::vector<Block> blocks = {key(0), delta(40), key(80)};
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    Zentap_setCallBackFun(handle_, RecordingSink::callback, &sink, 0x12345);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    EXPECT_EQ(send(blocks[0]), ZENTAP_OK);
    Zentap_setCallBackFun(handle_, RecordingSink::callback, &sink, 0x12345);
    EXPECT_EQ(send(blocks[1]), ZENTAP_OK);
    EXPECT_EQ(send(blocks[2]), ZENTAP_OK);
    Zentap_stop(handle_);
    const std::vector<uint8_t> reference = this->reference(blocks, "ref");
    if (GetParam().usesCallersSink) {
        EXPECT_EQ(sink.opens, 1);
        EXPECT_EQ(sink.closes, 1);
        EXPECT_EQ(sink.calls.front().op, static_cast<uint32_t>(SINK_OPEN));
        EXPECT_EQ(sink.calls.back().op, static_cast<uint32_t>(SINK_CLOSE));
        for (const SinkCall& call : sink.calls) {
            EXPECT_EQ(call.userPointer, &sink);
            EXPECT_EQ(call.userValue, 0x2345u);
            if (call.op == SINK_SEEK) {
                EXPECT_EQ(call.seek.whence, 0);
            }
        }
        EXPECT_EQ(sink.image, reference) << "the same bytes as the file sink's";
        EXPECT_FALSE(fileExists(file)) << "the bytes went to the sink only";
    } else {
        EXPECT_TRUE(sink.calls.empty()) << "the caller's sink was called";
        EXPECT_EQ(readFileBytes(file), reference) << "the type's own file was written";
    }

    ASSERT_EQ(std::remove(file.c_str()) == 0, !GetParam().usesCallersSink);
    sink.clear();
    RecordHandle* restored = newRecorder();
    ASSERT_EQ(Zentap_setRecordFileName(restored, file.c_str()), 0);
    Zentap_setCallBackFun(restored, RecordingSink::callback, &sink, 7);
    Zentap_setCallBackFun(restored, nullptr, &sink, 7);
    ASSERT_EQ(Zentap_start(restored, 0, nullptr), ZENTAP_STARTED);
    for (const Block& block : blocks) EXPECT_EQ(send(restored, block), ZENTAP_OK);
    Zentap_destroy(restored);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(readFileBytes(file), reference);
}

// Destroying a recording recorder stops it first: the file is complete.
TEST_P(Contract, DestroyCompletesTheFile) {
    const std::string file = path("destroyed");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    ASSERT_EQ(send(key(0)), ZENTAP_OK);
    ASSERT_EQ(send(delta(40)), ZENTAP_OK);
    Zentap_destroy(handle_);
    handle_ = nullptr;
    EXPECT_EQ(readFileBytes(file), reference({key(0), delta(40)}, "ref"));
}

// The block is read during the call only: scribbling over it afterwards does
// not change the file.
TEST_P(Contract, ABlockIsNotKeptAfterTheCall) {
    const std::string file = path("kept");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    Block block = makeFrameBlock(64, 0, 0, true, 0x5A);
    ASSERT_EQ(send(block), ZENTAP_OK);
    std::fill(block.begin() + FRAME_HEADER_SIZE, block.end(), 0xC3);
    Zentap_stop(handle_);
    const std::vector<uint8_t> bytes = readFileBytes(file);
    const std::vector<uint8_t> original(64, 0x5A);
    const std::vector<uint8_t> scribbled(64, 0xC3);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), original.begin(), original.end()), bytes.end());
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), scribbled.begin(), scribbled.end()), bytes.end());
}

// Blocks whose length argument does not cover what their header claims.
// Each is handed over in a heap allocation of exactly `length` bytes, so that
// a recorder reading past it is caught by the address sanitizer.
struct Hostile {
    const char* what;
    uint32_t videoLength;  // claimed by the header
    uint16_t audioLength;  // claimed by the header
    int32_t length;        // the length argument; also the bytes really there (at least 16)
};

const Hostile kHostile[] = {
    {"video claim past the block", 4000, 0, 100},
    {"huge video claim", 100000000, 0, 100},
    {"claim wrapping 32 bits", 0xFFFFFFF0u, 0x20, 64},
    {"audio claim past the block", 10, 2000, 100},
    {"one byte short", 50, 10, 16 + 50 + 10 - 1},
    {"shorter than the header", 0, 0, 15},
    {"zero length", 0, 0, 0},
    {"negative length", 0, 0, -1},
    {"most negative length", 0, 0, INT32_MIN},
};

int32_t sendHostile(RecordHandle* handle, const Hostile& hostile, uint32_t timestamp) {
    const size_t size = hostile.length < 16 ? size_t{16} : static_cast<size_t>(hostile.length);
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size));
    std::memset(block, 0xAB, size);
    FrameBlock_writeHeader(block, 0, hostile.videoLength, timestamp, hostile.audioLength, 1, 0);
    const int32_t result = Zentap_sendOneFrame(handle, block, hostile.length);
    std::free(block);
    return result;
}

// Every hostile block is refused, before start and between good blocks, and
// the file comes out byte for byte as if it had never been sent.
TEST_P(Contract, BlocksLongerThanTheirLengthAreRefusedAndLeaveNoTrace) {
    const TypeRow& row = GetParam();
    testing::internal::CaptureStdout();  // the qrf type prints each length mismatch
    for (const Hostile& hostile : kHostile) {
        EXPECT_EQ(sendHostile(handle_, hostile, 0), row.shortBlockWhileIdle) << "idle: " << hostile.what;
    }
    const std::string file = path("hostile");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    std::vector<Block> good;
    for (uint32_t k = 0; k < 3; ++k) {
        good.push_back(makeFrameBlock(300 + k, 320, 40 * k, k == 0));
        EXPECT_EQ(send(good.back()), ZENTAP_OK);
        for (const Hostile& hostile : kHostile) {
            EXPECT_EQ(sendHostile(handle_, hostile, 40 * k + 20), row.blockLengthRefused) << hostile.what;
        }
    }
    Zentap_stop(handle_);
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> bytes = readFileBytes(file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, reference(good, "clean"));
}

// A block may begin at any address: the header is read byte by byte. The
// same blocks sent from odd addresses give the same file.
TEST_P(Contract, BlocksNeedNoAlignment) {
    const std::vector<Block> blocks = {key(0), delta(40), delta(80), key(120)};
    const std::string file = path("unaligned");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    std::vector<uint8_t> buffer;
    for (size_t k = 0; k < blocks.size(); ++k) {
        const size_t offset = 2 * k + 1;  // 1, 3, 5, 7
        buffer.assign(offset, 0xEE);
        buffer.insert(buffer.end(), blocks[k].begin(), blocks[k].end());
        EXPECT_EQ(Zentap_sendOneFrame(handle_, buffer.data() + offset, static_cast<int32_t>(blocks[k].size())),
                  ZENTAP_OK);
    }
    Zentap_stop(handle_);
    EXPECT_EQ(readFileBytes(file), reference(blocks, "aligned"));
}

// A start whose file cannot be opened leaves the system's reason for the
// caller: errno as the failed open set it, after the clean-up of the start
// (which looks the name up again). On Windows the thread's last error, which
// every client reads whatever its C runtime.
TEST_P(Contract, AStartThatCannotOpenItsFileLeavesTheSystemsReason) {
#if defined(_WIN32)
    const std::string file = dir_.file("missing\\folder." + std::string(GetParam().name));
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    SetLastError(0);
    EXPECT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_OK);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
#else
    // No descriptor left: the open fails with EMFILE, a look-up of the name
    // would say ENOENT.
    const std::string file = path("no-descriptor");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) taken.push_back(fd);
    errno = 0;
    const int32_t started = Zentap_start(handle_, 0, nullptr);
    const int reason = errno;
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(started, ZENTAP_OK);
    EXPECT_EQ(reason, EMFILE) << std::strerror(reason);
    EXPECT_FALSE(fileExists(file));
#endif
}

// A file name is taken as the system takes a narrow name: its bytes as they
// are on POSIX systems; on Windows in the process's ANSI code page, as fopen
// reads it (this test program has no manifest that selects UTF-8). The
// name's bytes are not ASCII, and 0x80 is no Latin-1 character: a name read
// in any other encoding would reach another file.
TEST_P(Contract, AFileNameIsReadAsTheSystemReadsNarrowNames) {
    const std::string file = dir_.file(std::string("cam\xe9ra-\x80.") + GetParam().name);
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    EXPECT_EQ(send(key(0)), ZENTAP_OK);
    Zentap_stop(handle_);
#if defined(_WIN32)
    const int length = MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, nullptr, 0);
    ASSERT_GT(length, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, &wide[0], length);
    std::FILE* opened = _wfopen(wide.c_str(), L"rb");
#else
    std::FILE* opened = std::fopen(file.c_str(), "rb");
#endif
    ASSERT_NE(opened, nullptr) << "no file under the name as the system reads it";
    std::vector<uint8_t> bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), opened));
    std::fclose(opened);
    EXPECT_EQ(bytes, reference({key(0)}, "plain"));
}

#if !defined(_WIN32)
// POSIX permission bits, the same for every type: 0666 less the umask.
// Windows files carry no such mode.
TEST_P(Contract, FilesAreCreatedWith0666LessTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        RecordHandle* handle = newRecorder();
        const std::string file = path("mode" + std::to_string(mask));
        ASSERT_EQ(Zentap_setRecordFileName(handle, file.c_str()), 0);
        const mode_t previous = ::umask(mask);
        const int32_t started = Zentap_start(handle, 0, nullptr);
        ::umask(previous);
        Zentap_destroy(handle);
        ASSERT_EQ(started, ZENTAP_STARTED);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(static_cast<unsigned>(info.st_mode & 0777), 0666u & ~mask) << "umask " << std::oct << mask;
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Types, Contract, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TypeRow>& type) { return std::string(type.param.name); });

// Every result code has its own name, spelled as the enumerator is.
TEST(ResultNames, EveryCodeIsNamedAsItsEnumerator) {
    const struct {
        int32_t code;
        const char* name;
    } codes[] = {
        {ZENTAP_OK, "ZENTAP_OK"},
        {ZENTAP_STARTED, "ZENTAP_STARTED"},
        {ZENTAP_ERR_REFUSED, "ZENTAP_ERR_REFUSED"},
        {ZENTAP_ERR_SINK_WRITE, "ZENTAP_ERR_SINK_WRITE"},
        {ZENTAP_ERR_QRF_LENGTH, "ZENTAP_ERR_QRF_LENGTH"},
        {ZENTAP_ERR_BLOCK_LENGTH, "ZENTAP_ERR_BLOCK_LENGTH"},
        {ZENTAP_ERR_SINK_SEEK, "ZENTAP_ERR_SINK_SEEK"},
        {ZENTAP_ERR_NO_INDEX_MEMORY, "ZENTAP_ERR_NO_INDEX_MEMORY"},
        {ZENTAP_ERR_QRF_INVALID, "ZENTAP_ERR_QRF_INVALID"},
        {ZENTAP_ERR_QRF_NO_MEMORY, "ZENTAP_ERR_QRF_NO_MEMORY"},
        {ZENTAP_ERR_QRF_NOT_STARTED, "ZENTAP_ERR_QRF_NOT_STARTED"},
        {ZENTAP_ERR_QRF_FILE_FULL, "ZENTAP_ERR_QRF_FILE_FULL"},
        {ZENTAP_ERR_QRF_RESYNC, "ZENTAP_ERR_QRF_RESYNC"},
    };
    std::set<int32_t> seen;
    for (const auto& entry : codes) {
        EXPECT_STREQ(Zentap_resultName(entry.code), entry.name);
        EXPECT_TRUE(seen.insert(entry.code).second) << entry.name << " shares its value";
    }
    EXPECT_STREQ(Zentap_resultName(-7), "ZENTAP_RESULT_UNKNOWN");
    EXPECT_STREQ(Zentap_resultName(2), "ZENTAP_RESULT_UNKNOWN");
}

}  // namespace
