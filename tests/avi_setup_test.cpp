// Set-up of the AVI subsystem in a fresh process: nothing can be recorded
// before it, everything is registered after it, and a missing allocation
// lock is reported without stopping recordings.
#include <gtest/gtest.h>

#include "api/builtin_types.h"
#include "api/registry.h"
#include "avi/alloc_lock.h"
#include "avi_test_support.h"
#include "avi_read.h"
#include "platform/mutex.h"

using namespace avitest;

namespace {

TEST(AviSetupTest, RecordsOnlyAfterSetUpAndWithoutAnAllocationLock) {
    // Without the registered format a recorder could never write a header.
    EXPECT_EQ(AviFileRecord_create(), nullptr);

    Platform_failNextMutexCreations(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Avi_initSubsystem(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mall_mutex fail\n");
    EXPECT_EQ(AllocLock, nullptr);
    EXPECT_EQ(Registry_find("avi"), AviFileRecord_recordType());
    EXPECT_EQ(Mux_findFormat("avi"), AviMux_format());

    AviRecorder* recorder = static_cast<AviRecorder*>(AviFileRecord_create());
    ASSERT_NE(recorder, nullptr);
    RecordingSink sink;
    AviFileRecord_setCallBackFun(recorder, RecordingSink::callback, &sink, 0);
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    const std::vector<uint8_t> block = makeFrameBlock(500, 320, 0, true);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())), 0);
    AviFileRecord_destroy(recorder);
    AviSummary summary;
    verifyAvi(VectorBytes(sink.image), &summary);
    EXPECT_EQ(summary.mainTotalFrames, 3u);
}

}  // namespace
