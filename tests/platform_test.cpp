// The platform layer: recursive mutex, manual-reset event, clocks, the
// allocation-fault countdown.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/fault_injection.h"
#include "platform/mutex.h"

namespace {

// Ownership is counted: two locks by this thread need two unlocks before the other thread's lock
// can return. The flag is atomic because both threads touch it while the mutex is still being
// contended for.
TEST(PlatformMutex, TheOwnerMayTakeItAgainAndOthersWait) {
    PlatformMutex* m = Platform_createMutex();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(Platform_lockMutex(m));
    ASSERT_TRUE(Platform_lockMutex(m));
    std::atomic<bool> taken{false};
    std::thread other([&] {
        Platform_lockMutex(m);
        taken = true;
        Platform_unlockMutex(m);
    });
    Platform_unlockMutex(m);
    // The pause gives the other thread time to reach its lock. If that thread starts late, the
    // check still passes, so a slow machine cannot make this test fail here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken.load()) << "one level of ownership is still held";
    Platform_unlockMutex(m);
    other.join();
    EXPECT_TRUE(taken.load());
    Platform_destroyMutex(m);
}

// The armed count of 1 is used up by the first creation, so the second one succeeds. A null mutex
// makes lock and unlock return false instead of blocking, and destroying it is accepted.
TEST(PlatformMutex, AMissingMutexFailsAtOnce) {
    Platform_failNextMutexCreations(1);
    EXPECT_EQ(Platform_createMutex(), nullptr);
    PlatformMutex* m = Platform_createMutex();
    EXPECT_NE(m, nullptr);
    Platform_destroyMutex(m);
    EXPECT_FALSE(Platform_lockMutex(nullptr));
    EXPECT_FALSE(Platform_unlockMutex(nullptr));
    Platform_destroyMutex(nullptr);
}

// The answers of the next six allocations after arming the countdown:
// 'F' for a refused one, '.' for one that goes through.
std::string nextAnswers() {
    // Each call takes six steps of the countdown. No row of the table needs more than four (count
    // 3 after skip 1), so nothing armed is left over for the next row.
    std::string answers;
    for (int i = 0; i < 6; ++i) answers += Platform_allocationFails() ? 'F' : '.';
    return answers;
}

TEST(PlatformFaults, TheCountdownRefusesTheChosenAllocationsOnly) {
    struct Case {
        int count;
        int skip;
        const char* answers;
    };
    // The skip comes first, then the refusals: count 1 with skip 2 gives two passes, one refusal,
    // then passes again. A negative count refuses nothing, whatever the skip.
    const Case cases[] = {
        {0, 0, "......"}, {1, 0, "F....."}, {2, 0, "FF...."},
        {1, 2, "..F..."}, {3, 1, ".FFF.."}, {-1, 3, "......"},
    };
    for (const Case& c : cases) {
        Platform_failNextAllocations(c.count, c.skip);
        EXPECT_EQ(nextAnswers(), c.answers) << "count " << c.count << ", skip " << c.skip;
    }
    // Arming again must drop the old skip as well as the old count. If the skip of 4 survived, the
    // refusal would not be the first answer.
    Platform_failNextAllocations(2, 4);
    Platform_failNextAllocations(1);  // replaces the pending countdown
    EXPECT_EQ(nextAnswers(), "F.....");
    Platform_failNextAllocations(2, 1);
    Platform_failNextAllocations(0);  // disarms it
    EXPECT_EQ(nextAnswers(), "......");
}

TEST(PlatformEvent, StaysSetUntilReset) {
    PlatformEvent e;
    EXPECT_FALSE(Platform_isEventSet(&e));
    Platform_setEvent(&e);
    EXPECT_TRUE(Platform_isEventSet(&e));
    // Asking a second time shows that the query itself does not clear the event.
    EXPECT_TRUE(Platform_isEventSet(&e));
    Platform_resetEvent(&e);
    EXPECT_FALSE(Platform_isEventSet(&e));
}

TEST(PlatformClock, FileTimeCountsFrom1601AndCanBeInjected) {
    // The Unix epoch lies 11644473600 seconds after 1601, and a file time counts units of 100 ns,
    // so the value is that number times 10000000.
    EXPECT_EQ(Platform_unixToFileTime(0), 116444736000000000ULL);
    const uint64_t now = Platform_utcFileTime();
    EXPECT_GT(now, Platform_unixToFileTime(1767225600));  // after 2026-01-01
    Platform_setUtcClock([]() -> uint64_t { return 42; });
    EXPECT_EQ(Platform_utcFileTime(), 42u);
    Platform_setUtcClock(nullptr);
    // A null clock brings the system clock back. Equality is allowed because both readings may
    // fall in the same tick.
    EXPECT_GE(Platform_utcFileTime(), now);
}

TEST(PlatformClock, LocalTimeHasPlausibleFieldsAndCanBeInjected) {
    PlatformLocalTime t = Platform_localTime();
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.dayOfWeek, 6);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    EXPECT_LE(t.second, 59);
    // The values differ from one another, so a swap of the checked fields would show. The clock is
    // shared by the whole process and has to be put back for the tests that follow.
    Platform_setLocalClock([]() { return PlatformLocalTime{2026, 12, 23, 3, 8, 30, 15}; });
    PlatformLocalTime fixed = Platform_localTime();
    EXPECT_EQ(fixed.year, 2026);
    EXPECT_EQ(fixed.dayOfWeek, 3);
    EXPECT_EQ(fixed.second, 15);
    Platform_setLocalClock(nullptr);
}

}  // namespace
