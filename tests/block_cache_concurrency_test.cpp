// The block cache shared by threads: a block is in one thread's hands at a
// time, and every block taken comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "platform/block_cache.h"

namespace {

// Each thread takes `held` blocks, marks both ends of each, yields, checks
// the marks and gives the blocks back. Holding one block at a time the
// threads share a cache that never fills; holding 40 (80 MiB between them)
// they fill it, and blocks given back push the ones kept longest out.
TEST(BlockCacheConcurrency, NoBlockIsHandedToTwoThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr size_t kSizes[] = {64 * 1024, 192 * 1024, 256 * 1024};
    const struct {
        int rounds, held;
    } cases[] = {{2000, 1}, {40, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE("held " + std::to_string(c.held));
        BlockCache_drain();
        std::atomic<int> clashes{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                const uint64_t mark = 0x5A5A000000000000u + static_cast<uint64_t>(t);
                std::vector<std::pair<uint8_t*, size_t>> blocks;
                for (int round = 0; round < c.rounds; ++round) {
                    for (int h = 0; h < c.held; ++h) {
                        const size_t size = kSizes[(round + t + h) % 3];
                        uint8_t* block = static_cast<uint8_t*>(BlockCache_take(size));
                        if (block == nullptr) continue;
                        // Both ends: a block of another size handed out as
                        // this one would be too short for the last bytes.
                        std::memcpy(block, &mark, sizeof mark);
                        std::memcpy(block + size - sizeof mark, &mark, sizeof mark);
                        blocks.push_back({block, size});
                    }
                    std::this_thread::yield();
                    for (const auto& [block, size] : blocks) {
                        uint64_t head = 0, tail = 0;
                        std::memcpy(&head, block, sizeof head);
                        std::memcpy(&tail, block + size - sizeof tail, sizeof tail);
                        if (head != mark || tail != mark) ++clashes;
                        BlockCache_giveBack(block, size);
                    }
                    blocks.clear();
                }
            });
        }
        go = true;
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(clashes.load(), 0);
        EXPECT_LE(BlockCache_keptBytes(), static_cast<size_t>(BLOCK_CACHE_MAX_BYTES));
        if (BlockCache_keepsBlocks()) {
            EXPECT_GT(BlockCache_keptBytes(), 0u);
        }
        BlockCache_drain();
        EXPECT_EQ(BlockCache_keptBytes(), 0u);
    }
}

}  // namespace
