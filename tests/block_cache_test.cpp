// The process's cache of large blocks: what it keeps, what it hands out, and
// that recordings give every block back and take the kept ones again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame_builder.h"
#include "platform/block_cache.h"
#include "platform/fault_injection.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

constexpr size_t kBig = 256 * 1024;

class BlockCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!BlockCache_keepsBlocks()) GTEST_SKIP() << "this build keeps no blocks";
        BlockCache_drain();
    }
    void TearDown() override { BlockCache_drain(); }
};

TEST_F(BlockCacheTest, ABlockGivenBackIsTakenAgainOnlyForItsOwnSize) {
    void* first = BlockCache_take(kBig);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x11, kBig);
    BlockCache_giveBack(first, kBig);
    EXPECT_EQ(BlockCache_keptBytes(), kBig);

    void* other = BlockCache_take(kBig + 16);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first) << "a kept block serves its own size only";
    EXPECT_EQ(BlockCache_keptBytes(), kBig);
    EXPECT_EQ(BlockCache_take(kBig), first);
    EXPECT_EQ(BlockCache_keptBytes(), 0u);

    // The last given back comes out first.
    BlockCache_giveBack(first, kBig);
    void* second = BlockCache_take(kBig);
    BlockCache_giveBack(second, kBig);
    EXPECT_EQ(BlockCache_take(kBig), second);
    BlockCache_giveBack(second, kBig);
    BlockCache_giveBack(other, kBig + 16);
    BlockCache_giveBack(nullptr, kBig);
    EXPECT_EQ(BlockCache_keptBytes(), 2 * kBig + 16);
}

TEST_F(BlockCacheTest, KeepsNoMoreThanItsBoundAndTheHeapTakesTheRest) {
    struct Case {
        size_t size;
        size_t kept;  // what stays once `count` blocks are given back
        int count;
    } cases[] = {
        {kBig, BLOCK_CACHE_MAX_BYTES, BLOCK_CACHE_MAX_BYTES / static_cast<int>(kBig) + 10},
        {4096, size_t{4096} * BLOCK_CACHE_MAX_BLOCKS, BLOCK_CACHE_MAX_BLOCKS + 10},
    };
    for (const Case& c : cases) {
        BlockCache_drain();
        std::vector<void*> blocks;
        for (int i = 0; i < c.count; ++i) blocks.push_back(BlockCache_take(c.size));
        for (void* block : blocks) BlockCache_giveBack(block, c.size);
        EXPECT_EQ(BlockCache_keptBytes(), c.kept) << c.size;
    }
}

// A full cache makes room for the block given back by letting the blocks it
// kept longest go: a process whose recordings change type (or size) keeps
// the blocks it uses now, not the first ones it ever gave back.
TEST_F(BlockCacheTest, WhenFullTheBlocksKeptLongestMakeRoomForTheOneGivenBack) {
    const int fill = BLOCK_CACHE_MAX_BYTES / static_cast<int>(kBig);
    std::vector<void*> old;
    for (int i = 0; i < fill; ++i) old.push_back(BlockCache_take(kBig));
    for (void* block : old) BlockCache_giveBack(block, kBig);
    ASSERT_EQ(BlockCache_keptBytes(), size_t{BLOCK_CACHE_MAX_BYTES});

    // One byte more than a kept block: the two kept longest go.
    const size_t newSize = kBig + 1;
    void* fresh = BlockCache_take(newSize);
    ASSERT_NE(fresh, nullptr);
    BlockCache_giveBack(fresh, newSize);
    EXPECT_EQ(BlockCache_keptBytes(), (fill - 2) * kBig + newSize);
    EXPECT_EQ(BlockCache_take(newSize), fresh);
    std::vector<void*> taken;
    for (int i = 0; i < fill - 2; ++i) {
        taken.push_back(BlockCache_take(kBig));
        EXPECT_TRUE(std::find(old.begin() + 2, old.end(), taken.back()) != old.end()) << "kept block " << i;
    }
    EXPECT_EQ(BlockCache_keptBytes(), 0u);
    for (void* block : taken) BlockCache_giveBack(block, kBig);
    BlockCache_giveBack(fresh, newSize);

    // The block bound too: as many small blocks as may be kept, then one more.
    std::vector<void*> small;
    for (int i = 0; i <= BLOCK_CACHE_MAX_BLOCKS; ++i) small.push_back(BlockCache_take(64));
    for (void* block : small) BlockCache_giveBack(block, 64);
    EXPECT_EQ(BlockCache_keptBytes(), size_t{64} * BLOCK_CACHE_MAX_BLOCKS);
    void* last = BlockCache_take(64);
    EXPECT_EQ(last, small.back()) << "the last given back is kept";
    BlockCache_giveBack(last, 64);
}

TEST_F(BlockCacheTest, AnInjectedAllocationFailureRefusesEvenAKeptBlock) {
    BlockCache_giveBack(BlockCache_take(kBig), kBig);
    Platform_failNextAllocations(1);
    EXPECT_EQ(BlockCache_take(kBig), nullptr);
    EXPECT_EQ(BlockCache_keptBytes(), kBig) << "the kept block stays for the next";
    void* block = BlockCache_take(kBig);
    EXPECT_NE(block, nullptr);
    BlockCache_giveBack(block, kBig);
}

// Recordings of every type, one after another and side by side: each gives
// back every block it took, so what is kept neither grows with the number
// of recordings nor is lost.
TEST_F(BlockCacheTest, RecordingsGiveBackTheirBlocksAndTheNextOnesTakeThem) {
    Zentap_init();
    TempDir dir;
    const std::vector<uint8_t> key = makeFrameBlock(20000, 320, 0, true);
    for (const char* type : {"asf", "avi", "qrf"}) {
        BlockCache_drain();
        auto record = [&](int recorders, int round) {
            std::vector<RecordHandle*> handles;
            for (int r = 0; r < recorders; ++r) {
                RecordHandle* handle = Zentap_create(type);
                ASSERT_NE(handle, nullptr);
                Zentap_setVideoFormat(handle, 2, 1280, 720, 25);
                Zentap_setAudioFormat(handle, 3, 1, 8000, 8, 64000);
                const std::string path = dir.file(std::string(type) + std::to_string(round) + "-" + std::to_string(r));
                Zentap_setRecordFileName(handle, path.c_str());
                ASSERT_EQ(Zentap_start(handle, 0, nullptr), 1);
                handles.push_back(handle);
            }
            std::vector<uint8_t> block = key;
            for (uint32_t n = 0; n < 100; ++n) {
                const uint32_t timestamp = n * 40;
                std::memcpy(block.data() + 8, &timestamp, 4);
                for (RecordHandle* handle : handles) {
                    ASSERT_GE(Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())), 0);
                }
            }
            for (RecordHandle* handle : handles) {
                Zentap_stop(handle);
                Zentap_destroy(handle);
            }
        };
        record(4, 0);
        const size_t kept = BlockCache_keptBytes();
        EXPECT_GE(kept, 4 * kBig) << type << ": four recorders' buffers are kept";
        for (int round = 1; round <= 3; ++round) {
            record(round == 2 ? 1 : 4, round);
            EXPECT_EQ(BlockCache_keptBytes(), kept) << type << " round " << round;
        }
    }
}

}  // namespace
