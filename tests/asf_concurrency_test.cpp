// Frame submission against stop on another thread: every block is either
// wholly in the file or not in it at all, and the file is complete.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "asf_read.h"
#include "asf_session.h"

namespace {

constexpr uint32_t kBlocks = 400;
constexpr uint32_t kVideoLength = 30000;  // three packets per block
constexpr uint16_t kAudioLength = 320;

std::vector<uint8_t> blockFor(uint32_t i) {
    std::vector<uint8_t> block = makeFrameBlock(kVideoLength, kAudioLength, 1000 + 40 * i, i % 25 == 0, -1,
                                                static_cast<uint8_t>(i));
    // Mark the video with the block number so a torn or mixed block shows.
    Bytes_putLe32(block.data() + FRAME_HEADER_SIZE, i);
    Bytes_putLe32(block.data() + FRAME_HEADER_SIZE + kVideoLength - 4, i);
    return block;
}

TEST(AsfConcurrency, StopOnAnotherThreadCutsBetweenWholeBlocks) {
    std::vector<std::vector<uint8_t>> blocks;
    for (uint32_t i = 0; i < kBlocks; ++i) blocks.push_back(blockFor(i));

    // Stop after different numbers of blocks have been handed in; the exact
    // cut depends on scheduling, the checks hold for any cut.
    for (uint32_t stopAfter : {1u, 17u, 150u, 399u}) {
        AsfSession s;
        s.sink.keepCallData = false;
        s.video();
        s.audio();
        ASSERT_EQ(s.start(), 1);
        std::atomic<uint32_t> sent{0};
        std::atomic<int> nonZeroResults{0};
        std::thread sender([&] {
            for (uint32_t i = 0; i < kBlocks; ++i) {
                if (AsfFileRecord_sendOneFrame(s.recorder, blocks[i].data(), static_cast<int32_t>(blocks[i].size())) != 0) {
                    nonZeroResults++;
                }
                sent.store(i + 1);
            }
        });
        std::thread stopper([&] {
            while (sent.load() < stopAfter) std::this_thread::yield();
            s.stop();
        });
        sender.join();
        stopper.join();

        const AsfFile a = parseAsf(s.sink.image);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(nonZeroResults.load(), 0);
        EXPECT_EQ(a.fileSize, s.sink.image.size());
        EXPECT_EQ(a.dataPacketsCount, a.packets.size());
        EXPECT_EQ(s.sink.closes, 1);
        const std::vector<AsfMediaObject> objects = asfMediaObjects(a, s.sink.image);
        ASSERT_EQ(objects.size() % 2, 0u) << "each block gives one video and one audio object";
        const size_t placed = objects.size() / 2;
        EXPECT_GE(placed, stopAfter) << "blocks whose submission returned before stop began are in the file";
        for (size_t i = 0; i < placed; ++i) {
            const AsfMediaObject& v = objects[2 * i];
            const AsfMediaObject& au = objects[2 * i + 1];
            ASSERT_EQ(v.stream, 2);
            ASSERT_EQ(au.stream, 1);
            EXPECT_TRUE(std::equal(v.bytes.begin(), v.bytes.end(), blocks[i].begin() + FRAME_HEADER_SIZE)) << i;
            EXPECT_EQ(au.bytes, std::vector<uint8_t>(kAudioLength, static_cast<uint8_t>(i))) << i;
        }
        ASSERT_TRUE(a.hasIndex);
        EXPECT_FALSE(a.indexEntries.empty());
    }
}

}  // namespace
