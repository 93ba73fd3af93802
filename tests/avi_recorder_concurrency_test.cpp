// The avi recorder's lock between start and frame submission, and recorders
// on different threads sharing the allocation lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "avi_test_support.h"
#include "avi_read.h"

using namespace avitest;

namespace {

// One thread submits blocks while another starts the recorder, so the first calls may come before,
// during or after the start. Each must return -1 or 0, and the finished file must hold both chunks
// of exactly those blocks that returned 0.
TEST(AviRecorderConcurrencyTest, FramesSentWhileStartingAreRefusedOrRecordedWhole) {
    initLibrary();
    AviRecorder* recorder = static_cast<AviRecorder*>(AviFileRecord_create());
    ASSERT_NE(recorder, nullptr);
    RecordingSink sink;
    sink.keepCallData = false;
    AviFileRecord_setCallBackFun(recorder, RecordingSink::callback, &sink, 0);
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);

    std::atomic<bool> sending{false};
    int accepted = 0;
    std::thread sender([&] {
        // Every block is a key frame, because a started recorder refuses blocks until it gets one;
        // whichever block arrives first after the start can therefore open the recording.
        const std::vector<uint8_t> block = makeFrameBlock(777, 320, 0, true);
        sending = true;
        while (accepted < 300) {
            const int32_t result = AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size()));
            // A failed assertion here returns from the lambda only, so the join below still
            // completes.
            ASSERT_TRUE(result == 0 || result == -1) << result;
            if (result == 0) accepted++;
        }
    });
    while (!sending) std::this_thread::yield();
    EXPECT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    // The sender uses the recorder until its 300th accepted block, so it must be joined before the
    // destroy, which also completes the file.
    sender.join();
    AviFileRecord_destroy(recorder);

    AviSummary summary;
    verifyAvi(VectorBytes(sink.image), &summary);
    // A failed assertion inside verifyAvi leaves only that function; this stops the test before it
    // indexes an unfilled summary.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(summary.chunks[0].size(), 300u);
    EXPECT_EQ(summary.chunks[1].size(), 300u);
}

TEST(AviRecorderConcurrencyTest, RecordersOnTwoThreadsStayIndependent) {
    initLibrary();
    RecordingSink sinks[2];
    auto record = [](RecordingSink* sink, uint32_t size) {
        AviRecorder* recorder = static_cast<AviRecorder*>(AviFileRecord_create());
        ASSERT_NE(recorder, nullptr);
        sink->keepCallData = false;
        AviFileRecord_setCallBackFun(recorder, RecordingSink::callback, sink, 0);
        AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_H264, 640, 480, 30);
        AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
        const std::vector<uint8_t> block = makeFrameBlock(size, 160, 0, true);
        for (int k = 0; k < 5000; ++k) ASSERT_EQ(AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())), 0);
        AviFileRecord_destroy(recorder);  // both free their index blocks at about the same time
    };
    // The video sizes differ, 11 and 12 bytes, so a chunk that landed in the other recorder's file
    // would show in the size check below.
    std::thread first(record, &sinks[0], 11);
    std::thread second(record, &sinks[1], 12);
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        AviSummary summary;
        verifyAvi(VectorBytes(sinks[i].image), &summary);
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(summary.chunks[0].size(), 5000u);
        EXPECT_EQ(summary.chunks[0][4999].size, 11u + static_cast<uint32_t>(i));
    }
}

}  // namespace
