// The allocation-fault countdown shared by threads: every step is taken by
// exactly one allocation, so exactly the armed number are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"

namespace {

TEST(PlatformFaultsConcurrency, ThreadsRefuseExactlyTheArmedCountAfterTheSkippedOnes) {
    constexpr int kThreads = 8;
    constexpr int kAsksPerThread = 20000;
    constexpr int kSkip = 30000;
    constexpr int kCount = 50000;
    Platform_failNextAllocations(kCount, kSkip);

    std::atomic<int> refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            int mine = 0;
            for (int i = 0; i < kAsksPerThread; ++i) mine += Platform_allocationFails() ? 1 : 0;
            refused += mine;
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();

    // 160000 asks: 30000 let through, 50000 refused, the rest let through.
    EXPECT_EQ(refused.load(), kCount);
    EXPECT_FALSE(Platform_allocationFails());
}

}  // namespace
