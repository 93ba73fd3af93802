// The per-type table of include/zentap.h, checked through the exported
// functions: one row of expectations per built-in record type, so that the
// header and the behaviour cannot drift apart.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "frame_builder.h"
#include "recording_sink.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

// The documented numbers are part of the binary interface.
static_assert(ZENTAP_VIDEO_MPEG4 == 1 && ZENTAP_VIDEO_H264 == 2 && ZENTAP_AUDIO_ALAW == 3, "type codes");
static_assert(ZENTAP_STREAM_AUDIO == 1 && ZENTAP_STREAM_VIDEO == 2, "stream-mask bits");
static_assert(ZENTAP_OK == 0 && ZENTAP_STARTED == 1 && ZENTAP_ERR_REFUSED == -1, "success and refusal");

struct TypeRow {
    const char* name;
    int32_t startWhileRecording;  // result of a second start
    int32_t startAfterStop;
    int32_t sendBeforeStart;
    int32_t sendWaitingForKeyFrame;
    int32_t sendNullBlock;
    bool usesCallersSink;
    size_t longestName;  // bytes without the NUL
    unsigned modeUnderUmask022;
};

const TypeRow kTypes[] = {
    {"asf", ZENTAP_STARTED, ZENTAP_STARTED, ZENTAP_OK, ZENTAP_OK, ZENTAP_ERR_REFUSED, true, 255, 0644},
    {"avi", ZENTAP_OK, ZENTAP_OK, ZENTAP_ERR_REFUSED, ZENTAP_ERR_REFUSED, ZENTAP_ERR_REFUSED, true, 511, 0600},
    {"qrf", ZENTAP_STARTED, ZENTAP_STARTED, ZENTAP_ERR_QRF_NOT_STARTED, ZENTAP_OK, ZENTAP_ERR_QRF_LENGTH,
     false, 255, 0644},
};

void PrintTo(const TypeRow& row, std::ostream* out) { *out << row.name; }

class HeaderContract : public ::testing::TestWithParam<TypeRow> {
protected:
    void SetUp() override {
        Zentap_init();
        handle_ = Zentap_create(GetParam().name);
        ASSERT_NE(handle_, nullptr);
        Zentap_setVideoFormat(handle_, ZENTAP_VIDEO_H264, 320, 240, 25);
        Zentap_setAudioFormat(handle_, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    }
    void TearDown() override { Zentap_destroy(handle_); }

    std::string path(const char* base) const { return dir_.file(std::string(base) + "." + GetParam().name); }

    int32_t send(std::vector<uint8_t> block) {
        return Zentap_sendOneFrame(handle_, block.data(), static_cast<int32_t>(block.size()));
    }
    int32_t sendKey(uint32_t timestamp) { return send(makeFrameBlock(600, 320, timestamp, true)); }
    int32_t sendDelta(uint32_t timestamp) { return send(makeFrameBlock(300, 320, timestamp, false)); }

    TempDir dir_;
    RecordHandle* handle_ = nullptr;
};

TEST_P(HeaderContract, StartAndSendResultsFollowTheTable) {
    const TypeRow& row = GetParam();
    ASSERT_EQ(Zentap_setRecordFileName(handle_, path("a").c_str()), 0);
    EXPECT_EQ(sendKey(0), row.sendBeforeStart) << "a block before start";

    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    EXPECT_EQ(Zentap_sendOneFrame(handle_, nullptr, 0), row.sendNullBlock) << "a null block";
    EXPECT_EQ(sendDelta(0), row.sendWaitingForKeyFrame) << "a delta frame before the first key frame";
    EXPECT_EQ(sendKey(40), ZENTAP_OK);
    EXPECT_EQ(sendDelta(80), ZENTAP_OK);

    EXPECT_EQ(Zentap_start(handle_, 0, nullptr), row.startWhileRecording) << "start while recording";
    if (row.startWhileRecording == ZENTAP_STARTED) {
        // A new recording, which waits for its own first key frame.
        EXPECT_EQ(sendDelta(120), row.sendWaitingForKeyFrame);
        EXPECT_EQ(sendKey(160), ZENTAP_OK);
    } else {
        EXPECT_EQ(sendDelta(120), ZENTAP_OK) << "the running recording goes on";
    }
    Zentap_stop(handle_);
    EXPECT_EQ(Zentap_start(handle_, 0, nullptr), row.startAfterStop) << "start after stop";
    Zentap_stop(handle_);
}

TEST_P(HeaderContract, AnOutputThatCannotBeOpenedIsNotStarted) {
    ASSERT_EQ(Zentap_setRecordFileName(handle_, (dir_.path() + "/missing/x").c_str()), 0);
    EXPECT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_OK);
    RecordHandle* unnamed = Zentap_create(GetParam().name);
    EXPECT_EQ(Zentap_start(unnamed, 0, nullptr), ZENTAP_OK) << "no file name at all";
    Zentap_destroy(unnamed);
}

TEST_P(HeaderContract, FileNameLimitIsTheTypesOwn) {
    const size_t longest = GetParam().longestName;
    EXPECT_EQ(Zentap_setRecordFileName(handle_, std::string(longest, 'n').c_str()), 0);
    EXPECT_EQ(Zentap_setRecordFileName(handle_, std::string(longest + 1, 'n').c_str()), ZENTAP_ERR_REFUSED);
    EXPECT_EQ(Zentap_setRecordFileName(handle_, nullptr), ZENTAP_ERR_REFUSED);
}

TEST_P(HeaderContract, CallersSinkIsUsedOrIgnoredAsDocumented) {
    RecordingSink sink;
    const std::string file = path("own");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    Zentap_setCallBackFun(handle_, RecordingSink::callback, &sink, 7);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    EXPECT_EQ(sendKey(0), ZENTAP_OK);
    Zentap_stop(handle_);
    if (GetParam().usesCallersSink) {
        EXPECT_EQ(sink.opens, 1);
        EXPECT_EQ(sink.closes, 1);
        EXPECT_FALSE(sink.image.empty());
        EXPECT_FALSE(fileExists(file)) << "the bytes went to the sink only";
    } else {
        EXPECT_TRUE(sink.calls.empty()) << "the caller's sink was called";
        EXPECT_GT(readFileBytes(file).size(), 128u) << "the type's own file was written";
    }
}

// The block is read during the call only: scribbling over it afterwards does
// not change the file.
TEST_P(HeaderContract, ABlockIsNotKeptAfterTheCall) {
    const std::string file = path("kept");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    ASSERT_EQ(Zentap_start(handle_, 0, nullptr), ZENTAP_STARTED);
    std::vector<uint8_t> block = makeFrameBlock(64, 0, 0, true, 0x5A);
    ASSERT_EQ(Zentap_sendOneFrame(handle_, block.data(), static_cast<int32_t>(block.size())), ZENTAP_OK);
    std::fill(block.begin() + FRAME_HEADER_SIZE, block.end(), 0xC3);
    Zentap_stop(handle_);
    const std::vector<uint8_t> bytes = readFileBytes(file);
    const std::vector<uint8_t> original(64, 0x5A);
    const std::vector<uint8_t> scribbled(64, 0xC3);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), original.begin(), original.end()), bytes.end());
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), scribbled.begin(), scribbled.end()), bytes.end());
}

#if !defined(_WIN32)
// POSIX permission bits; Windows files carry no such mode.
TEST_P(HeaderContract, FilesAreCreatedWithTheDocumentedPermissions) {
    const mode_t previous = ::umask(022);
    const std::string file = path("mode");
    ASSERT_EQ(Zentap_setRecordFileName(handle_, file.c_str()), 0);
    const int32_t started = Zentap_start(handle_, 0, nullptr);
    Zentap_stop(handle_);
    ::umask(previous);
    ASSERT_EQ(started, ZENTAP_STARTED);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(static_cast<unsigned>(info.st_mode & 0777), GetParam().modeUnderUmask022);
}
#endif

INSTANTIATE_TEST_SUITE_P(Types, HeaderContract, ::testing::ValuesIn(kTypes),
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
