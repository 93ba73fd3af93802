// The process-wide allocation lock: frees and reallocations are serialised,
// allocations wait for them, and a missing lock only loses the serialisation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "avi/alloc_lock.h"
#include "platform/mutex.h"

namespace {

class AllocLockTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (AllocLock == nullptr) AllocLock_create();
    }
};

TEST_F(AllocLockTest, FreesAndAllocationsWaitWhileTheLockIsHeld) {
    ASSERT_NE(AllocLock, nullptr);
    void* first = Mux_alloc(64);
    void* second = Mux_alloc(64);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // Holding the lock here stands for a free in progress elsewhere: two
    // frees and an allocation on three threads must all wait for it.
    ASSERT_TRUE(Platform_lockMutex(AllocLock));
    std::atomic<int> finished{0};
    void* allocated = nullptr;
    std::thread freeA([&] {
        Mux_free(first);
        finished++;
    });
    std::thread freeB([&] {
        Mux_free(second);
        finished++;
    });
    std::thread alloc([&] {
        allocated = Mux_alloc(32);
        finished++;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(finished.load(), 0) << "no heap operation passes a held lock";
    Platform_unlockMutex(AllocLock);
    freeA.join();
    freeB.join();
    alloc.join();
    EXPECT_EQ(finished.load(), 3);
    ASSERT_NE(allocated, nullptr);
    Mux_free(allocated);
}

TEST_F(AllocLockTest, ManyThreadsAllocateGrowAndFreeWithoutLosingContents) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 300;
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &damaged] {
            for (int round = 0; round < ROUNDS; ++round) {
                const uint8_t mark = static_cast<uint8_t>(t * 31 + round);
                uint8_t* block = static_cast<uint8_t*>(Mux_allocZeroed(48));
                if (block == nullptr) {
                    damaged++;
                    continue;
                }
                bool zero = true;
                for (int i = 0; i < 48; ++i) zero = zero && block[i] == 0;
                std::memset(block, mark, 48);
                uint8_t* grown = static_cast<uint8_t*>(Mux_realloc(block, 4096));
                if (grown == nullptr) {
                    Mux_free(block);
                    damaged++;
                    continue;
                }
                bool kept = true;
                for (int i = 0; i < 48; ++i) kept = kept && grown[i] == mark;
                if (!zero || !kept) damaged++;
                Mux_free(grown);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(damaged.load(), 0);
}

TEST(AllocLockMissing, CreationFailureIsReportedAndTheHelpersRunUnguarded) {
    // The lock is made once per process: an earlier test of this program
    // may have made it already, so it is set aside for the test.
    PlatformMutex* saved = AllocLock;
    AllocLock = nullptr;
    Platform_failNextMutexCreations(1);
    ::testing::internal::CaptureStdout();
    AllocLock_create();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "mall_mutex fail\n");
    EXPECT_EQ(AllocLock, nullptr);

    uint8_t* block = static_cast<uint8_t*>(Mux_allocZeroed(16));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[15], 0);
    block = static_cast<uint8_t*>(Mux_realloc(block, 32));
    ASSERT_NE(block, nullptr);
    Mux_free(block);

    ::testing::internal::CaptureStdout();
    AllocLock_create();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a successful creation prints nothing";
    EXPECT_NE(AllocLock, nullptr);
    Platform_destroyMutex(AllocLock);
    AllocLock = saved;
}

}  // namespace
